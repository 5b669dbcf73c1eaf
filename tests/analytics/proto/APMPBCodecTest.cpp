/*
 * Tests the per-message codec routines: round trips for every message, golden byte sequences, the
 * decoding rules for duplicates, unknown tags and packed lists, the string-length and nesting
 * limits, and failure paths. Records are APMPBMessageInfo objects owned by Record, which frees
 * them through RecordDeleter with the matching codec. They are built by makeRecord, which leaves
 * each repeated slot an empty APMPBArray and each singular slot null, or by makeFilledRecord.
 * Input bytes are assembled from wire helpers such as tag, varintField, lengthDelimited and
 * concat, and results are read back through cellAt, arrayAt and stringAt.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ProtoTestSupport.h"
#include "analytics/proto/APMPBCatalogue.h"
#include "analytics/proto/APMPBRoutines.h"

using namespace prototest;
using Bytes = std::vector<uint8_t>;

namespace {

// The record is returned even when decoding fails, so its deleter still releases whatever the
// decoder had already stored in it.
Record decode(const APMPBMessageCodec& codec, const Bytes& bytes, bool* ok) {
    Record record = makeRecord(codec);
    *ok = codec.decode(bytes.data(), bytes.size(), record.get());
    return record;
}

// Records the failure against the codec's name but still returns the record, so a test can go on
// inspecting it.
Record decodeOrFail(const APMPBMessageCodec& codec, const Bytes& bytes) {
    bool ok = false;
    Record record = decode(codec, bytes, &ok);
    EXPECT_TRUE(ok) << codec.name;
    return record;
}

// Copies the text into the slot's string cell. An empty std::string stores a present, zero-length
// value.
void setString(APMPBMessageInfo* info, int slot, const std::string& text) {
    APMPBSetString(&info->fields[slot], reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// An EventParam nested `levels` deep through its param_value list.
Bytes nestedParams(int levels) {
    // The innermost level is just a name field (tag 1). Each further level wraps the previous
    // bytes in tag 6, the repeated EventParam list. For example, levels 3 gives tag 6 around tag 6
    // around the name, which is three message levels.
    Bytes bytes = lengthDelimited(1, std::string("leaf"));
    for (int i = 1; i < levels; ++i) bytes = lengthDelimited(6, bytes);
    return bytes;
}

// For each codec: encode a filled record, decode it, and check both field equality and
// byte-for-byte re-encoding. Then copy it with a null destination, which makes copyMessageInfo
// allocate the copy.
TEST(APMPBCodecTest, EveryMessageRoundTripsThroughItsBytes) {
    for (const APMPBMessageCodec* codec : kAPMPBMessageCodecs) {
        SCOPED_TRACE(codec->name);
        Record original = makeFilledRecord(*codec);
        Bytes bytes = encode(*codec, original.get());
        ASSERT_FALSE(bytes.empty());
        Record decoded = decodeOrFail(*codec, bytes);
        std::string where;
        EXPECT_TRUE(recordsEqual(*codec, original.get(), decoded.get(), &where)) << where;
        EXPECT_EQ(encode(*codec, decoded.get()), bytes);

        APMPBMessageInfo* copy = nullptr;
        ASSERT_TRUE(codec->copyMessageInfo(&copy, original.get()));
        // The copy is handed to a Record so that it is freed with the same codec's routines.
        Record copied(copy, RecordDeleter{codec});
        EXPECT_TRUE(recordsEqual(*codec, original.get(), copied.get(), &where)) << where;
    }
}

TEST(APMPBCodecTest, GoldenBytesOfAnEvent) {
    // Event slots 0, 1 and 2 go out under tags 1, 2 and 3, and EventParam slots 0, 3 and 4 under
    // tags 1, 4 and 5, as the golden bytes show.
    Record event = makeRecord(kAPMPBEventCodec);
    setString(event.get(), 1, "ab");
    APMPBSetUInt64(&event->fields[2], static_cast<uint64_t>(-1));
    // The params list already exists, as makeRecord prepares it. Its items and the param are
    // calloc'd here and from then on belong to the record, which frees them.
    auto* params = static_cast<APMPBArray*>(event->fields[0]);
    params->count = 1;
    params->items = static_cast<void**>(std::calloc(1, sizeof(void*)));
    auto* param = static_cast<APMPBMessageInfo*>(std::calloc(1, sizeof(APMPBMessageInfo)));
    EventParamInitMessageInfo(param);
    params->items[0] = param;
    setString(param, 0, "k");
    APMPBSetFloat(&param->fields[3], 1.5f);
    APMPBSetDouble(&param->fields[4], 2.0);

    // Worked keys: 0x25 is field 4 with wire type 5, since (4<<3)|5 = 37. 0x29 is field 5 with
    // wire type 1. The param's length is 3 + 5 + 9 = 17 = 0x11. The uint64 value -1 needs all ten
    // varint bytes.
    const Bytes expected = {
        0x0a, 0x11,                                                  // params, 17 bytes
        0x0a, 0x01, 'k',                                             //   name
        0x25, 0x00, 0x00, 0xc0, 0x3f,                                //   float 1.5, fixed32
        0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,        //   double 2.0, fixed64
        0x12, 0x02, 'a', 'b',                                        // name
        0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,  // time -1, plain varint
    };
    EXPECT_EQ(encode(kAPMPBEventCodec, event.get()), expected);
}

TEST(APMPBCodecTest, GoldenBytesOfBundleIntegers) {
    Record bundle = makeRecord(kAPMPBMeasurementBundleCodec);
    // The cell holds the value as uint32, yet the encoder sign-extends it to a ten-byte varint, as
    // for the int32 -1 in the expected bytes.
    APMPBSetUInt32(&bundle->fields[0], static_cast<uint32_t>(-1));  // int32 -1: ten bytes, not zig-zag
    APMPBSetUInt32(&bundle->fields[41], 5);                          // enum: unsigned varint
    auto* ids = static_cast<APMPBArray*>(bundle->fields[37]);
    ids->count = 2;
    ids->items = static_cast<void**>(std::calloc(2, sizeof(void*)));
    // Items of a repeated integer list are pointer-sized cells written in place, not pointers to
    // separate allocations.
    APMPBSetUInt64(&ids->items[0], 1);
    APMPBSetUInt64(&ids->items[1], 300);

    // Key 0xe8 0x02 is the varint of 360 = 45<<3, so slot 37 is tag 45. 300 encodes as 0xac 0x02.
    // Key 0xa8 0x03 is 424 = 53<<3, so slot 41 is tag 53.
    const Bytes expected = {
        0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01,
        0xe8, 0x02, 0x01, 0xe8, 0x02, 0xac, 0x02,  // experiment_ids unpacked, one tag each
        0xa8, 0x03, 0x05,
    };
    Bytes bytes = encode(kAPMPBMeasurementBundleCodec, bundle.get());
    EXPECT_EQ(bytes, expected);
    Record back = decodeOrFail(kAPMPBMeasurementBundleCodec, bytes);
    // Decoding narrows the ten-byte value back to 32 bits: the cell reads 0xFFFFFFFF, not 2^64 -
    // 1.
    EXPECT_EQ(cellAt(back.get(), 0), 0xFFFFFFFFull);  // upper half 0
    ASSERT_EQ(arrayAt(back.get(), 37)->count, 2u);
    EXPECT_EQ(*static_cast<uint64_t*>(arrayAt(back.get(), 37)->items[1]), 300u);
}

// Each case sets one singular slot whose tag differs from its position. It checks that the
// encoding starts with the expected key, and that decoding fills that slot and no other singular
// slot.
TEST(APMPBCodecTest, BundleSlotsOutOfTagOrderMapToTheirTags) {
    struct Case {
        int slot;
        uint32_t tag;
    };
    const Case cases[] = {{6, 26}, {20, 27}, {21, 20}, {22, 21}, {23, 22}, {24, 23}, {25, 24}, {26, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        Record bundle = makeRecord(kAPMPBMeasurementBundleCodec);
        int32_t flags = kAPMPBMeasurementBundleCodec.types[c.slot];
        uint32_t wireType = 0;
        // Flags are tested bit by bit: strings use wire type 2, while bool, int32 and the
        // remaining integers use varints, which are wire type 0.
        if (flags & kAPMPBFlagString) {
            setString(bundle.get(), c.slot, "x");
            wireType = 2;
        } else if (flags & kAPMPBFlagBool) {
            APMPBSetBool(&bundle->fields[c.slot], true);
        } else if (flags & kAPMPBFlagInt32) {
            APMPBSetUInt32(&bundle->fields[c.slot], 7);
        } else {
            APMPBSetUInt64(&bundle->fields[c.slot], 7);
        }
        Bytes bytes = encode(kAPMPBMeasurementBundleCodec, bundle.get());
        // The key can span two bytes: tag 20 with wire type 0 is 160, which encodes as 0xa0 0x01.
        // So the comparison takes exactly the length of the expected key.
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + tag(c.tag, wireType).size()), tag(c.tag, wireType));
        Record back = decodeOrFail(kAPMPBMeasurementBundleCodec, bytes);
        for (int slot = 0; slot < kAPMPBMeasurementBundleCodec.fieldCount; ++slot) {
            bool singular = (kAPMPBMeasurementBundleCodec.types[slot] & kAPMPBFlagRepeated) == 0;
            if (singular) {
                EXPECT_EQ(back->fields[slot] != nullptr, slot == c.slot) << "slot " << slot;
            }
        }
    }
}

// Empty input must decode successfully for every message. Repeated holders stay allocated with
// count 0 and singular slots stay null.
TEST(APMPBCodecTest, EmptyInputGivesEmptyRecordAndEmptyRecordGivesNoBytes) {
    for (const APMPBMessageCodec* codec : kAPMPBMessageCodecs) {
        SCOPED_TRACE(codec->name);
        Record record = decodeOrFail(*codec, {});
        for (int slot = 0; slot < codec->fieldCount; ++slot) {
            if (codec->types[slot] & kAPMPBFlagRepeated) {
                ASSERT_NE(record->fields[slot], nullptr);  // never absent, only empty
                EXPECT_EQ(arrayAt(record.get(), slot)->count, 0u);
            } else {
                EXPECT_EQ(record->fields[slot], nullptr);
            }
        }
        uint8_t* buffer = nullptr;
        // An empty record encodes to zero bytes, but the encoder still hands back an allocated
        // buffer, which the caller frees.
        EXPECT_EQ(codec->encode(record.get(), &buffer), 0);
        EXPECT_NE(buffer, nullptr);
        std::free(buffer);
    }
}

TEST(APMPBCodecTest, DecodingFollowsTheProtocolBufferRules) {
    // Unknown tags are dropped.
    Record setting = decodeOrFail(kAPMPBSettingCodec, concat({lengthDelimited(1, std::string("a")), varintField(9, 5),
                                                              lengthDelimited(7, std::string("zz")),
                                                              lengthDelimited(2, std::string("b"))}));
    // In Setting, tags 1 and 2 are the string slots 0 and 1. The varint under tag 9 and the string
    // under tag 7 are unknown and leave no trace in the re-encoding.
    EXPECT_EQ(encode(kAPMPBSettingCodec, setting.get()),
              concat({lengthDelimited(1, std::string("a")), lengthDelimited(2, std::string("b"))}));

    // A singular string keeps its first value, a scalar its last; also when
    // the message decodes in two passes.
    Record event = decodeOrFail(kAPMPBEventCodec, concat({lengthDelimited(2, std::string("first")), varintField(3, 1),
                                                          lengthDelimited(1, lengthDelimited(1, std::string("p"))),
                                                          lengthDelimited(2, std::string("second")), varintField(3, 2)}));
    // The embedded param under tag 1 is what makes Event decode in two passes.
    EXPECT_EQ(stringValue(event.get(), 1), "first");
    EXPECT_EQ(cellAt(event.get(), 2), 2u);
    EXPECT_EQ(arrayAt(event.get(), 0)->count, 1u);

    // A singular message that occurs twice is merged, lists inside it too.
    auto stringFilter = [](const std::string& expression) {
        // Builds a PropertyFilter tag 3 (the Filter), holding Filter tag 1 (the StringFilter),
        // holding one string under StringFilter tag 4, its repeated list.
        return lengthDelimited(3, lengthDelimited(1, lengthDelimited(4, expression)));
    };
    Record filter = decodeOrFail(kAPMPBPropertyFilterCodec,
                                 concat({stringFilter("a"), lengthDelimited(3, varintField(3, 1)), stringFilter("b")}));
    // After the merge, the Filter holds the varint from the middle occurrence in slot 2 and both
    // strings, "a" then "b", in its StringFilter list.
    auto* merged = static_cast<APMPBMessageInfo*>(filter->fields[2]);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(cellAt(merged, 2), 1u);
    auto* strings = static_cast<APMPBMessageInfo*>(merged->fields[0]);
    ASSERT_NE(strings, nullptr);
    ASSERT_EQ(arrayAt(strings, 3)->count, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(static_cast<APMPBString*>(arrayAt(strings, 3)->items[1])->bytes), 1),
              "b");
    EXPECT_EQ(merged->fields[1], nullptr);  // the number filter never came

    // Packed repeated integers are accepted and written back unpacked.
    Record results = decodeOrFail(kAPMPBResultDataCodec, lengthDelimited(1, concat({varint(1), varint(2), varint(300)})));
    // One packed run of three varints under tag 1 comes back as three separately keyed fields.
    EXPECT_EQ(encode(kAPMPBResultDataCodec, results.get()),
              concat({varintField(1, 1), varintField(1, 2), varintField(1, 300)}));
}

TEST(APMPBCodecTest, DeclaredDefaultsAndAbsentMessagesStayAbsent) {
    // PsmSetting tag 2 is slot 1. Slots 0 and 2 were never on the wire and stay null, not zero.
    Record psm = decodeOrFail(kAPMPBPsmSettingCodec, varintField(2, 9));
    EXPECT_EQ(psm->fields[0], nullptr);
    EXPECT_EQ(cellAt(psm.get(), 1), 9u);
    EXPECT_EQ(psm->fields[2], nullptr);

    // Tag 7 is unknown to MeasurementBatch, so it is dropped and slot 3 stays absent.
    Record batch = decodeOrFail(kAPMPBMeasurementBatchCodec, lengthDelimited(7, std::string("x")));
    EXPECT_EQ(batch->fields[3], nullptr);

    // Tag 16 is slot 13, the PsmSetting, whose own tag 1 fills its slot 0.
    Record config = decodeOrFail(kAPMPBMeasurementConfigCodec, lengthDelimited(16, varintField(1, 20)));
    EXPECT_EQ(config->fields[7], nullptr);
    EXPECT_EQ(config->fields[12], nullptr);  // the ConsentConfig prepared for decoding was freed
    ASSERT_NE(config->fields[13], nullptr);
    EXPECT_EQ(static_cast<APMPBMessageInfo*>(config->fields[13])->fields[1], nullptr);
    // Every repeated list of the config exists even though none of them appeared on the wire.
    for (int slot : {3, 4, 5, 8, 9}) ASSERT_NE(config->fields[slot], nullptr);

    // The program carries only a RuntimeEntity list under tag 1, so its OgtActivities slot stays
    // null.
    Record program = decodeOrFail(kAPMPBProgramCodec, lengthDelimited(1, varintField(1, 4)));
    EXPECT_EQ(program->fields[1], nullptr);
    Record eventFilter = decodeOrFail(kAPMPBEventFilterCodec, varintField(1, 3));
    EXPECT_EQ(eventFilter->fields[4], nullptr);
}

TEST(APMPBCodecTest, EmptyStringsTravelLikeAnyOther) {
    // A two-pass message whose string is empty: the second pass must find
    // the stored empty value, not take it for a missing one.
    Bytes bytes = concat({lengthDelimited(1, lengthDelimited(1, std::string())), lengthDelimited(2, std::string())});
    // Both the param name and the event name are present but empty, and the bytes must survive
    // unchanged.
    Record event = decodeOrFail(kAPMPBEventCodec, bytes);
    ASSERT_NE(stringAt(event.get(), 1), nullptr);
    EXPECT_EQ(stringAt(event.get(), 1)->length, 0u);
    EXPECT_EQ(encode(kAPMPBEventCodec, event.get()), bytes);

    // However an empty value is stored, it encodes as a present empty field.
    Record setting = makeRecord(kAPMPBSettingCodec);
    // A zero-length string with no byte buffer at all still encodes as key plus length 0.
    setting->fields[0] = std::calloc(1, sizeof(APMPBString));  // no bytes at all
    setString(setting.get(), 1, "");
    EXPECT_EQ(encode(kAPMPBSettingCodec, setting.get()), (Bytes{0x0a, 0x00, 0x12, 0x00}));
}

TEST(APMPBCodecTest, StringsUpToOneMebibyteDecode) {
    // kAPMPBMaxStringLength is 1048576, according to the logged message below. Exactly that many
    // bytes decode, and one byte more is refused.
    const std::string limit(kAPMPBMaxStringLength, 'x');
    Record setting = decodeOrFail(kAPMPBSettingCodec, lengthDelimited(1, limit));
    EXPECT_EQ(stringAt(setting.get(), 0)->length, kAPMPBMaxStringLength);

    LogCapture log;
    bool ok = true;
    Record refused = decode(kAPMPBSettingCodec, lengthDelimited(1, limit + "x"), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("Unable to process proto stream. Buffer is too big. 1048577 > 1048576"));

    // Also inside a repeated item, which fails the whole message.
    log.clear();
    // Event tag 1 holds an EventParam whose tag 2 string is one byte too long. The item fails, and
    // so does the whole Event.
    Record event = decode(kAPMPBEventCodec, lengthDelimited(1, lengthDelimited(2, limit + "x")), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("<ERROR> EventParam decoder failed: Unable to decode repeated EventParam"));
}

TEST(APMPBCodecTest, NestingIsBoundedAtSixtyFourLevels) {
    // A chain exactly kAPMPBMaxNestingDepth levels deep decodes, re-encodes to the same bytes, and
    // copies.
    Record deepest = decodeOrFail(kAPMPBEventParamCodec, nestedParams(kAPMPBMaxNestingDepth));
    Bytes bytes = nestedParams(kAPMPBMaxNestingDepth);
    // Encoding a deep message writes each level once; re-encoding every
    // child at every level would never finish at this depth.
    EXPECT_EQ(encode(kAPMPBEventParamCodec, deepest.get()), bytes);
    APMPBMessageInfo* copy = nullptr;
    EXPECT_TRUE(EventParamCopyMessageInfo(&copy, deepest.get()));
    EventParamDeallocMessageInfo(copy);

    LogCapture log;
    bool ok = true;
    Record tooDeep = decode(kAPMPBEventParamCodec, nestedParams(kAPMPBMaxNestingDepth + 1), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains("<ERROR> EventParam decoder failed: Messages nested deeper than 64 levels"));

    // A record made one level deeper by hand is refused by the encoder too.
    Record outer = makeRecord(kAPMPBEventParamCodec);
    auto* list = static_cast<APMPBArray*>(outer->fields[5]);
    list->count = 1;
    list->items = static_cast<void**>(std::calloc(1, sizeof(void*)));
    // release() hands the 64-level chain to outer's list, so outer's deleter frees it. Wrapping it
    // makes 65 levels.
    list->items[0] = deepest.release();
    uint8_t* buffer = nullptr;
    // On this failure the encoder returns -1 and leaves the output pointer null.
    EXPECT_EQ(EventParamEncode(outer.get(), &buffer), -1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(log.contains("<ERROR> EventParam Encoder: messages nested deeper than 64 levels"));
}

TEST(APMPBCodecTest, BadInputFailsWithoutLeaking) {
    struct Case {
        const char* what;
        const APMPBMessageCodec& codec;
        Bytes bytes;
    };
    // Cases: 0x18 0xff is tag 3 with a varint whose continuation bit has nothing after it. 0x12
    // 0x05 'a' promises five bytes and gives one. 0x1a puts wire type 2 on the scalar tag 3. The
    // uint32 case carries 2^33. 0x0a 0x09 claims nine bytes of an empty body. 0x0f is field 1 with
    // wire type 7.
    const Case cases[] = {
        {"truncated varint", kAPMPBEventCodec, {0x18, 0xff}},
        {"string longer than the input", kAPMPBEventCodec, {0x12, 0x05, 'a'}},
        {"wrong wire type for a scalar", kAPMPBEventCodec, {0x1a, 0x00}},
        {"broken item of a repeated message", kAPMPBEventCodec, concat({lengthDelimited(1, Bytes{0x18})})},
        {"broken packed list", kAPMPBResultDataCodec, lengthDelimited(1, Bytes{0x80})},
        {"uint32 out of range", kAPMPBConsentDefaultEntryCodec, varintField(1, uint64_t{1} << 33)},
        {"broken nested singular message", kAPMPBMeasurementConfigCodec, lengthDelimited(15, Bytes{0x0a, 0x09})},
        {"unknown wire type", kAPMPBFlagCodec, {0x0f}},
    };
    // One capture covers the whole loop; only the decode results are checked, not the logged text.
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = true;
        Record record = decode(c.codec, c.bytes, &ok);
        EXPECT_FALSE(ok);
    }
}

TEST(APMPBCodecTest, RecordOperationsRefuseWhatTheyCannotDo) {
    LogCapture log;
    // With null message info, decode refuses and logs. Init, dealloc and copy given null return
    // false.
    EXPECT_FALSE(EventDecode(nullptr, 0, nullptr));
    EXPECT_TRUE(log.contains("<ERROR> Event decoder failed: message_info is NULL"));
    EXPECT_FALSE(EventInitMessageInfo(nullptr));
    EXPECT_FALSE(EventDeallocMessageInfo(nullptr));
    EXPECT_FALSE(EventCopyMessageInfo(nullptr, nullptr));

    Record event = makeFilledRecord(kAPMPBEventCodec);
    // A null output pointer makes encode return -1 without writing anything.
    EXPECT_EQ(EventEncode(event.get(), nullptr), -1);
    // Event has five slots, 0 to 4, so index 5 is rejected as unknown.
    EXPECT_FALSE(EventDeallocMessageField(event.get(), 5));
    EXPECT_TRUE(log.contains("<ERROR> Event: Cannot deallocate field 5: Unknown field"));

    // Freeing a repeated field empties it; the field is then not written.
    EXPECT_TRUE(EventDeallocMessageField(event.get(), 0));
    // Deallocating a repeated field empties its list but keeps the holder, so the field is simply
    // not written; slot 1 still round-trips.
    ASSERT_NE(event->fields[0], nullptr);
    EXPECT_EQ(arrayAt(event.get(), 0)->count, 0u);
    Record back = decodeOrFail(kAPMPBEventCodec, encode(kAPMPBEventCodec, event.get()));
    EXPECT_EQ(arrayAt(back.get(), 0)->count, 0u);
    EXPECT_NE(back->fields[1], nullptr);

    // A present string without its bytes cannot be encoded.
    auto* broken = static_cast<APMPBString*>(event->fields[1]);
    // Unlike an empty string, this string keeps its length but loses its bytes, and the encoder
    // returns -1.
    std::free(broken->bytes);
    broken->bytes = nullptr;
    uint8_t* buffer = nullptr;
    EXPECT_EQ(EventEncode(event.get(), &buffer), -1);
    EXPECT_EQ(buffer, nullptr);

    // A repeated holder that went missing is reported by the encoder.
    Record batch = makeRecord(kAPMPBMeasurementBatchCodec);
    // The holder is freed and nulled by hand, because makeRecord always allocates it.
    std::free(batch->fields[0]);
    batch->fields[0] = nullptr;
    // buffer is null here, left that way by the failed Event encode above.
    EXPECT_EQ(MeasurementBatchEncode(batch.get(), &buffer), -1);
    EXPECT_TRUE(log.contains("<ERROR> MeasurementBatch Encoder: 'bundles' should have been allocated"));
}

TEST(APMPBCodecTest, CopyIsDeepAndReplacesTheDestination) {
    Record source = makeFilledRecord(kAPMPBExperimentResponseCodec);
    // The destination already holds a filled record. The copy call replaces it and takes care of
    // what it held, and the result is then owned by copy.
    APMPBMessageInfo* destination = makeFilledRecord(kAPMPBExperimentResponseCodec, 2).release();
    ASSERT_TRUE(ExperimentResponseCopyMessageInfo(&destination, source.get()));
    Record copy(destination, RecordDeleter{&kAPMPBExperimentResponseCodec});
    ASSERT_NE(copy.get(), source.get());
    std::string where;
    EXPECT_TRUE(recordsEqual(kAPMPBExperimentResponseCodec, source.get(), copy.get(), &where)) << where;
    // Nothing is shared: changing the source leaves the copy alone.
    auto* snapshot = static_cast<APMPBMessageInfo*>(arrayAt(source.get(), 0)->items[0]);
    // Changing a string inside the source's first snapshot must not show in the copy, which proves
    // the nested messages were duplicated.
    setString(snapshot, 0, "changed");
    auto* copied = static_cast<APMPBMessageInfo*>(arrayAt(copy.get(), 0)->items[0]);
    EXPECT_NE(stringValue(copied, 0), "changed");
    // The copied list's cursor must start at zero.
    EXPECT_EQ(arrayAt(copy.get(), 0)->cursor, 0u);
}

}  // namespace
