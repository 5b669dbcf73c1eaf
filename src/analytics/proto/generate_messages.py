#!/usr/bin/env python3
"""Turns the message catalogue into the files the analytics wire messages are
built from: the proto2 schema and nanopb options, the codec tables and
per-message functions, one wrapper class header per message, and the named
slot constants every reader and writer of a field uses.

Usage:
  generate_messages.py CATALOGUE --list            message names, one a line
  generate_messages.py CATALOGUE OUTDIR            write every file into OUTDIR
"""

import os
import re
import sys

SCALARS = ["bool", "enum", "int32", "uint32", "int64", "uint64", "float", "double"]
KIND_FLAGS = {
    "bool": 0x0020, "enum": 0x0040, "int32": 0x0080, "uint32": 0x0100,
    "int64": 0x0200, "uint64": 0x0400, "float": 0x0800, "double": 0x1000,
    "string": 0x2000, "message": 0x4000, "bytes": 0x8000,
}
SINGULAR, REPEATED = 0x0002, 0x0008
# Enums travel as unsigned varints, so the schema declares them as uint32.
SCHEMA_TYPES = {"enum": "uint32"}
INTEGER_KINDS = {"bool", "enum", "int32", "uint32", "int64", "uint64"}
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
SLOT_NAME = re.compile(r"[A-Z][A-Za-z0-9]*")


class Field:
    def __init__(self, slot, tag, label, kind, name, slot_name, default):
        self.slot, self.tag, self.label, self.name, self.default = slot, tag, label, name, default
        self.slot_name = slot_name
        self.message = None
        if kind in SCALARS or kind in ("string", "bytes"):
            self.kind = kind
        else:
            self.kind, self.message = "message", kind

    @property
    def repeated(self):
        return self.label == "repeated"

    @property
    def schema_name(self):
        return self.name if self.name != "-" else "field_%d" % self.tag

    @property
    def flags(self):
        return (REPEATED if self.repeated else SINGULAR) | KIND_FLAGS[self.kind]


class Message:
    def __init__(self, name, count, slots):
        self.name, self.count, self.fields = name, count, []
        # The namespace of the message's slot constants.
        self.slots = slots or "APM%sSlot" % name


def fail(where, text):
    sys.exit("%s: %s" % (where, text))


def parse(path):
    messages, current = [], None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            where = "%s:%d" % (path, number)
            if not line:
                continue
            words = line.split()
            if words[0] == "message":
                if len(words) not in (3, 4):
                    fail(where, "expected: message <Name> <count> [slots=<namespace>]")
                slots = None
                if len(words) == 4:
                    if not words[3].startswith("slots="):
                        fail(where, "unknown option " + words[3])
                    slots = words[3][len("slots="):]
                    if not IDENTIFIER.fullmatch(slots):
                        fail(where, "slots= needs a C++ name")
                current = Message(words[1], int(words[2]), slots)
                messages.append(current)
                continue
            if current is None:
                fail(where, "field outside a message")
            if len(words) not in (6, 7):
                fail(where, "expected: <slot> <tag> <label> <kind> <name> <slot name> [default=...]")
            default = None
            if len(words) == 7:
                if not words[6].startswith("default="):
                    fail(where, "unknown option " + words[6])
                default = words[6][len("default="):]
            if words[5] != "-" and not SLOT_NAME.fullmatch(words[5]):
                fail(where, "slot name %s is not a capitalised C++ name" % words[5])
            field = Field(int(words[0]), int(words[1]), words[2], words[3], words[4], words[5], default)
            if field.label not in ("optional", "repeated"):
                fail(where, "unknown label " + field.label)
            if field.slot != len(current.fields):
                fail(where, "slot %d out of order" % field.slot)
            current.fields.append(field)
    names = {m.name for m in messages}
    if len(names) != len(messages):
        fail(path, "a message is listed twice")
    if len({m.slots for m in messages}) != len(messages):
        fail(path, "two messages share a slots= namespace")
    for m in messages:
        if len(m.fields) != m.count:
            fail(path, "%s declares %d fields and lists %d" % (m.name, m.count, len(m.fields)))
        tags = [f.tag for f in m.fields]
        if len(set(tags)) != len(tags):
            fail(path, "%s has a tag twice" % m.name)
        slot_names = [f.slot_name for f in m.fields if f.slot_name != "-"]
        if len(set(slot_names)) != len(slot_names):
            fail(path, "%s has a slot name twice" % m.name)
        for f in m.fields:
            if f.kind == "message" and f.message not in names:
                fail(path, "%s.%d names the unknown message %s" % (m.name, f.slot, f.message))
            if f.repeated and f.kind not in ("message", "string", "bytes") and f.kind not in INTEGER_KINDS - {"bool"}:
                fail(path, "%s.%d: repeated %s is not supported" % (m.name, f.slot, f.kind))
            if f.repeated and f.kind == "bytes":
                fail(path, "%s.%d: repeated bytes is not supported" % (m.name, f.slot))
    return messages


def two_pass(messages):
    """A message decodes in two passes when it has a repeated field or a
    singular message field whose message decodes in two passes."""
    by_name = {m.name: m for m in messages}
    memo = {}

    def needs(name, seen=()):
        if name in memo:
            return memo[name]
        m = by_name[name]
        result = any(f.repeated for f in m.fields)
        if not result:
            result = any(f.kind == "message" and not f.repeated and f.message not in seen
                         and needs(f.message, seen + (name,)) for f in m.fields)
        memo[name] = result
        return result

    return {m.name: needs(m.name) for m in messages}


def write(path, text):
    # Rewrite only what changed so the build does not recompile everything.
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


HEADER_NOTE = "// Generated from messages.catalogue by generate_messages.py. Do not edit.\n"


def schema(messages):
    out = ['// Generated from messages.catalogue. Do not edit.',
           'syntax = "proto2";', "", "package apmpb;", ""]
    for m in messages:
        out.append("message %s {" % m.name)
        for f in m.fields:
            kind = f.message if f.kind == "message" else SCHEMA_TYPES.get(f.kind, f.kind)
            default = " [default = %s]" % f.default if f.default is not None else ""
            out.append("  %s %s %s = %d%s;" % (f.label, kind, f.schema_name, f.tag, default))
        out.append("}")
        out.append("")
    return "\n".join(out)


def options(messages):
    # Strings and repeated fields are callbacks, so nothing has a fixed size or
    # count; everything else is a static optional field with its presence flag.
    out = ["# Generated from messages.catalogue. Do not edit.",
           "* descriptorsize:DS_4"]
    for m in messages:
        for f in m.fields:
            full = "apmpb.%s.%s" % (m.name, f.schema_name)
            if f.repeated or f.kind in ("string", "bytes"):
                out.append("%s type:FT_CALLBACK" % full)
            else:
                out.append("%s type:FT_STATIC" % full)
    return "\n".join(out) + "\n"


def catalogue_header(messages):
    out = [HEADER_NOTE, "#pragma once", "",
           "// The per-message codec functions of every analytics wire message and the",
           "// table each of them is driven by.", "",
           "#include <cstddef>", "#include <cstdint>", "",
           '#include "analytics/proto/APMPBMessageCodec.h"',
           '#include "analytics/proto/apmpb.pb.h"', ""]
    for m in messages:
        n, s = m.name, "apmpb_" + m.name
        out += [
            "// %s" % n,
            "extern const APMPBMessageCodec kAPMPB%sCodec;" % n,
            "bool %sInitMessageInfo(APMPBMessageInfo* info);" % n,
            "bool %sDeallocMessageField(APMPBMessageInfo* info, int32_t slot);" % n,
            "bool %sDeallocMessageInfo(APMPBMessageInfo* info);" % n,
            "bool %sCopyMessageInfo(APMPBMessageInfo** destination, const APMPBMessageInfo* source);" % n,
            "bool %sDecode(const uint8_t* bytes, size_t length, APMPBMessageInfo* info);" % n,
            "int32_t %sEncode(APMPBMessageInfo* info, uint8_t** out);" % n,
            "bool %sSetDecoders(APMPBMessageInfo* info, %s* structure);" % (n, s),
            "bool %sAllocRepeatedArrays(APMPBMessageInfo* info);" % n,
            "bool %sFromNanoStruct(const %s* structure, APMPBMessageInfo* info);" % (n, s),
            "bool %sToNanoStruct(const APMPBMessageInfo* info, %s* structure);" % (n, s),
            "bool %sDecodeRepeated(pb_istream_t* stream, const pb_field_t* field, void** arg);" % n,
            "bool %sEncodeRepeated(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);" % n,
            ""]
    out += ["// Every message of the catalogue, in catalogue order.",
            "constexpr std::size_t kAPMPBMessageCount = %d;" % len(messages),
            "extern const APMPBMessageCodec* const kAPMPBMessageCodecs[kAPMPBMessageCount];",
            ""]
    return "\n".join(out)


def catalogue_source(messages):
    passes = two_pass(messages)
    out = [HEADER_NOTE,
           '#include "analytics/proto/APMPBCatalogue.h"', "",
           "#include <algorithm>", "#include <cstddef>", ""]
    sizes = ", ".join("sizeof(apmpb_%s)" % m.name for m in messages)
    out += ["static_assert(kAPMPBLargestNanoStruct >= std::max({%s}),"
            ' "the codec\'s scratch structure must hold every message");' % sizes, ""]
    for m in messages:
        n, s = m.name, "apmpb_" + m.name
        out.append("static const int32_t k%sTypes[%d] = {%s};" % (
            n, m.count, ", ".join("0x%04x" % f.flags for f in m.fields)))
        out.append("static const APMPBSlotCodec k%sSlots[%d] = {" % (n, m.count))
        for f in m.fields:
            member = f.schema_name
            has = ("static_cast<int32_t>(offsetof(%s, has_%s))" % (s, member)
                   if not f.repeated and f.kind not in ("string", "bytes") else "-1")
            sub = "&kAPMPB%sCodec" % f.message if f.kind == "message" else "nullptr"
            out.append('    {0x%04x, static_cast<uint32_t>(offsetof(%s, %s)), %s, %s, "%s"},' % (
                f.flags, s, member, has, sub, f.schema_name))
        out.append("};")
        out.append("const APMPBMessageCodec kAPMPB%sCodec = {" % n)
        out.append('    "%s", %d, k%sTypes, k%sSlots, %s_fields, sizeof(%s), %s,' % (
            n, m.count, n, n, s, s, "true" if passes[n] else "false"))
        out.append("    %sInitMessageInfo, %sDeallocMessageField, %sDeallocMessageInfo, %sCopyMessageInfo," % (n, n, n, n))
        out.append("    %sDecode, %sEncode, %sDecodeRepeated, %sEncodeRepeated," % (n, n, n, n))
        out.append("};")
        c = "kAPMPB%sCodec" % n
        out += [
            "bool %sInitMessageInfo(APMPBMessageInfo* info) { return APMPBCodecInit(%s, info); }" % (n, c),
            "bool %sDeallocMessageField(APMPBMessageInfo* info, int32_t slot) { return APMPBCodecDeallocField(%s, info, slot); }" % (n, c),
            "bool %sDeallocMessageInfo(APMPBMessageInfo* info) { return APMPBCodecDeallocInfo(%s, info); }" % (n, c),
            "bool %sCopyMessageInfo(APMPBMessageInfo** destination, const APMPBMessageInfo* source) { return APMPBCodecCopy(%s, destination, source); }" % (n, c),
            "bool %sDecode(const uint8_t* bytes, size_t length, APMPBMessageInfo* info) { return APMPBCodecDecode(%s, bytes, length, info); }" % (n, c),
            "int32_t %sEncode(APMPBMessageInfo* info, uint8_t** out) { return APMPBCodecEncode(%s, info, out); }" % (n, c),
            "bool %sSetDecoders(APMPBMessageInfo* info, %s* structure) { return APMPBCodecSetDecoders(%s, info, structure); }" % (n, s, c),
            "bool %sAllocRepeatedArrays(APMPBMessageInfo* info) { return APMPBCodecAllocRepeatedArrays(%s, info); }" % (n, c),
            "bool %sFromNanoStruct(const %s* structure, APMPBMessageInfo* info) { return APMPBCodecFromNanoStruct(%s, structure, info); }" % (n, s, c),
            "bool %sToNanoStruct(const APMPBMessageInfo* info, %s* structure) { return APMPBCodecToNanoStruct(%s, info, structure); }" % (n, s, c),
            "bool %sDecodeRepeated(pb_istream_t* stream, const pb_field_t* field, void** arg) { return APMPBCodecDecodeRepeated(%s, stream, field, arg); }" % (n, c),
            "bool %sEncodeRepeated(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) { return APMPBCodecEncodeRepeated(%s, stream, field, arg); }" % (n, c),
            ""]
    out.append("const APMPBMessageCodec* const kAPMPBMessageCodecs[kAPMPBMessageCount] = {")
    for m in messages:
        out.append("    &kAPMPB%sCodec," % m.name)
    out.append("};")
    out.append("")
    return "\n".join(out)


def field_kind(f):
    return ("repeated " if f.repeated else "") + (f.message if f.kind == "message" else f.kind)


def slots_header(messages):
    out = [HEADER_NOTE + "#pragma once", "",
           "// The slot of every named field of the analytics wire messages: its 0-based",
           "// position in the message record, the number the field access functions",
           "// take. One namespace per message; a field the catalogue gives no slot",
           "// name (one whose meaning is not known) has no constant.", "",
           "#include <cstdint>", ""]
    for m in messages:
        named = [f for f in m.fields if f.slot_name != "-"]
        if not named:
            continue
        out.append("// %s" % m.name)
        out.append("namespace %s {" % m.slots)
        for f in named:
            out.append("inline constexpr std::int32_t k%s = %d;  // tag %d, %s" % (
                f.slot_name, f.slot, f.tag, field_kind(f)))
        out.append("}  // namespace %s" % m.slots)
        out.append("")
    return "\n".join(out)


def class_header(m):
    n = m.name
    c = "APMPB" + n
    table = ["// Slots (read and written through the field access functions, named in",
             "// %s of APMPBSlots.h):" % m.slots,
             "//   slot  tag  kind"]
    for f in m.fields:
        name = "" if f.name == "-" else "  " + f.name
        constant = "" if f.slot_name == "-" else "  k" + f.slot_name
        table.append("//   %4d %4d  %s%s%s" % (f.slot, f.tag, field_kind(f), name, constant))
    return "\n".join([
        HEADER_NOTE + "#pragma once", "",
        "#include <cstdint>", "#include <memory>", "#include <span>", "",
        '#include "analytics/proto/NANOMessageBase.h"', "",
        "// The %s wire message (%d fields)." % (n, m.count)] + table + [
        "class %s final : public NANOMessageBase {" % c,
        "public:",
        '    static constexpr const char* kMessageName = "%s";' % n, "",
        "    // A wrapper without a record, as a plain init makes it: every field",
        "    // operation on it fails with the not-initialised message.",
        "    %s();" % c,
        "    // A deep copy of the record (nullptr makes an empty message); nullptr",
        "    // when the record is another message's or cannot be copied.",
        "    static std::unique_ptr<%s> initWithMessageInfo(const APMPBMessageInfo* info);" % c,
        "    // The message decoded from bytes (empty bytes make an empty message);",
        "    // nullptr when they do not decode.",
        "    static std::unique_ptr<%s> initWithBuffer(std::span<const std::uint8_t> data);" % c,
        "    // This class as a value, for the field access functions.",
        "    static const APMPBMessageClass& messageClass();", "",
        "private:",
        "    explicit %s(APMPBMessageInfo* owned);" % c,
        "    explicit %s(DecodedRecord decoded);" % c,
        "};", ""])


def classes_source(messages):
    out = [HEADER_NOTE, "#include <utility>", "", '#include "analytics/proto/APMPBMessages.h"']
    out += ['#include "analytics/proto/APMPB%s.h"' % m.name for m in messages]
    out.append("")
    for m in messages:
        c, n = "APMPB" + m.name, m.name
        out += [
            "%s::%s() : NANOMessageBase(kAPMPB%sCodec, nullptr) {}" % (c, c, n),
            "%s::%s(APMPBMessageInfo* owned) : NANOMessageBase(kAPMPB%sCodec, owned) {}" % (c, c, n),
            "%s::%s(DecodedRecord decoded) : NANOMessageBase(kAPMPB%sCodec, std::move(decoded)) {}" % (c, c, n),
            "std::unique_ptr<%s> %s::initWithMessageInfo(const APMPBMessageInfo* info) {" % (c, c),
            "    APMPBMessageInfo* owned = makeOwnedRecord(kAPMPB%sCodec, info);" % n,
            "    return owned ? std::unique_ptr<%s>(new %s(owned)) : nullptr;" % (c, c),
            "}",
            "std::unique_ptr<%s> %s::initWithBuffer(std::span<const std::uint8_t> data) {" % (c, c),
            "    DecodedRecord decoded = makeDecodedRecord(kAPMPB%sCodec, data);" % n,
            "    return decoded.record ? std::unique_ptr<%s>(new %s(std::move(decoded))) : nullptr;" % (c, c),
            "}",
            "static std::unique_ptr<NANOMessageBase> make%s(const APMPBMessageInfo* info) {" % c,
            "    return %s::initWithMessageInfo(info);" % c,
            "}",
            'static constexpr APMPBMessageClass k%sClass{"%s", "%s", make%s};' % (c, c, n, c),
            "const APMPBMessageClass& %s::messageClass() { return k%sClass; }" % (c, c), ""]
    out.append("constinit const APMPBMessageClass* const kAPMPBMessageClasses[kAPMPBMessageCount] = {")
    for m in messages:
        out.append("    &kAPMPB%sClass," % m.name)
    out.append("};")
    return "\n".join(out) + "\n"


def all_header(messages):
    out = [HEADER_NOTE + "#pragma once", "",
           "// Every wrapper class of the analytics wire messages.", ""]
    out += ['#include "analytics/proto/APMPB%s.h"' % m.name for m in messages]
    out += ["", '#include "analytics/proto/APMPBCatalogue.h"', "",
            "// The class of every message, in catalogue order.",
            "extern const APMPBMessageClass* const kAPMPBMessageClasses[kAPMPBMessageCount];", ""]
    return "\n".join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    messages = parse(sys.argv[1])
    if sys.argv[2] == "--list":
        print("\n".join(m.name for m in messages))
        return
    outdir = sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "apmpb.proto"), schema(messages))
    write(os.path.join(outdir, "apmpb.options"), options(messages))
    write(os.path.join(outdir, "APMPBCatalogue.h"), catalogue_header(messages))
    write(os.path.join(outdir, "APMPBCatalogue.cpp"), catalogue_source(messages))
    write(os.path.join(outdir, "APMPBMessageClasses.cpp"), classes_source(messages))
    write(os.path.join(outdir, "APMPBMessages.h"), all_header(messages))
    write(os.path.join(outdir, "APMPBSlots.h"), slots_header(messages))
    for m in messages:
        write(os.path.join(outdir, "APMPB%s.h" % m.name), class_header(m))


if __name__ == "__main__":
    main()
