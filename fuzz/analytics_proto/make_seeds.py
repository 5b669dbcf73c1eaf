#!/usr/bin/env python3
"""Writes the wire-message fuzzer's seeds and dictionary from the message
catalogue: one seed per message with every field set (repeated fields twice,
nested messages filled one level down), so that fuzzing starts inside every
message type, and a dictionary of every field's key bytes.

    /usr/bin/python3 fuzz/analytics_proto/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CATALOGUE = os.path.join(ROOT, "src/analytics/proto/messages.catalogue")
CORPUS = os.path.join(ROOT, "fuzz/corpus/analytics_proto_fuzzer")
DICTIONARY = os.path.join(HERE, "analytics_proto_fuzzer.dict")

VARINT = {"bool", "enum", "int32", "uint32", "int64", "uint64"}


def read_catalogue():
    messages = []  # (name, [(tag, label, kind)])
    for line in open(CATALOGUE):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] == "message":
            messages.append((words[1], []))
        else:
            messages[-1][1].append((int(words[1]), words[2], words[3]))
    return messages


def varint(value):
    out = bytearray()
    value &= (1 << 64) - 1
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def wire_type(kind):
    if kind in VARINT:
        return 0
    if kind == "float":
        return 5
    if kind == "double":
        return 1
    return 2


def key(tag, kind):
    return varint((tag << 3) | wire_type(kind))


def value(kind, index, fields, depth):
    if kind == "bool":
        return varint(1)
    if kind in VARINT:
        return varint(index + 1)
    if kind == "float":
        return struct.pack("<f", 1.5)
    if kind == "double":
        return struct.pack("<d", 2.5)
    if kind in ("string", "bytes"):
        text = b"v%d" % index
        return varint(len(text)) + text
    body = encode(kind, fields, depth + 1) if depth < 1 else b""
    return varint(len(body)) + body


def encode(name, fields, depth=0):
    out = bytearray()
    for index, (tag, label, kind) in enumerate(fields[name]):
        for _ in range(2 if label == "repeated" else 1):
            out += key(tag, kind) + value(kind, index, fields, depth)
    return bytes(out)


def main():
    messages = read_catalogue()
    fields = dict(messages)
    keys = set()
    for number, (name, message_fields) in enumerate(messages):
        with open(os.path.join(CORPUS, "filled_" + name), "wb") as f:
            f.write(bytes([number]) + encode(name, fields))
        for tag, _, kind in message_fields:
            keys.add(key(tag, kind))
    with open(DICTIONARY, "w") as f:
        f.write("# The key bytes (field number and wire type) of every field of the wire\n")
        f.write("# messages; written by make_seeds.py from the message catalogue.\n")
        for k in sorted(keys):
            f.write('"%s"\n' % "".join("\\x%02X" % b for b in k))
        f.write('"\\x01"\n"\\x00"\n"\\xFF\\xFF\\xFF\\xFF\\x0F"\n')


if __name__ == "__main__":
    main()
