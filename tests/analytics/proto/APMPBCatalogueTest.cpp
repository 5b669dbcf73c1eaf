// The catalogue was transcribed once; this test holds it against a second,
// independent transcription of each message's shape (slot count, repeated
// slots with their items, singular message slots, decode passes).

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "analytics/proto/APMPBCatalogue.h"

namespace {

// One message's shape as transcribed by hand. slots must equal the codec's fieldCount. repeated
// maps a slot index to the item message name, or to a scalar kind name taken from kKindNames.
// messages lists only the singular slots that hold a nested message. Slot numbers are positions in
// the codec table, not wire tags; MeasurementBundle slot 37 is written under tag 45, as the
// decode-raw test shows.
struct Shape {
    const char* name;
    int slots;
    std::map<int, std::string> repeated;  // slot -> item message or kind
    std::map<int, std::string> messages;  // singular message slots
    bool twoPass;
};

// One entry per message, 41 in all, checked in the first test. In this table twoPass is true
// exactly for the entries that list at least one repeated or singular message slot. For example,
// Setting lists neither and has false, while StringFilter has a repeated string and has true.
const std::vector<Shape> kShapes = {
    {"AppProperty", 7, {}, {}, false},
    {"Audience", 5, {{1, "PropertyFilter"}, {2, "EventFilter"}}, {}, true},
    {"AudienceLeafFilterResult", 4, {}, {{1, "ResultData"}, {2, "ResultData"}}, true},
    {"ClientProperty", 5, {{4, "CustomProperty"}}, {}, true},
    {"ConsentConfig", 5,
     {{0, "ConsentDefaultEntry"}, {1, "ConsentDelegationEntry"}, {2, "CorePlatformServiceEntry"},
      {4, "ConsentDefaultEntry"}},
     {}, true},
    {"ConsentDefaultEntry", 2, {}, {}, false},
    {"ConsentDelegationEntry", 2, {}, {}, false},
    {"CorePlatformServiceEntry", 2, {}, {}, false},
    {"CustomProperty", 2, {}, {}, false},
    {"DataControl", 3, {{1, "Region"}}, {}, true},
    {"DynamicFilterResultTimestamp", 2, {}, {}, false},
    {"Event", 5, {{0, "EventParam"}}, {}, true},
    {"EventConfig", 4, {}, {}, false},
    {"EventFilter", 8, {{2, "Filter"}}, {{4, "NumberFilter"}}, true},
    {"EventParam", 6, {{5, "EventParam"}}, {}, true},
    {"Experiment", 2, {{1, "Flag"}}, {}, true},
    {"ExperimentRequest", 2, {{1, "ClientProperty"}}, {{0, "AppProperty"}}, true},
    {"ExperimentResponse", 2, {{0, "Snapshot"}, {1, "SdkResponse"}}, {}, true},
    {"Filter", 4, {}, {{0, "StringFilter"}, {1, "NumberFilter"}}, true},
    {"Flag", 5, {}, {}, false},
    {"MeasurementBatch", 4, {{0, "MeasurementBundle"}}, {}, true},
    {"MeasurementBundle", 52,
     {{1, "Event"}, {2, "UserAttribute"}, {28, "AudienceLeafFilterResult"}, {37, "uint32"}, {44, "string"}},
     {}, true},
    {"MeasurementConfig", 16,
     {{3, "Setting"}, {4, "EventConfig"}, {5, "Audience"}, {8, "Program"}, {9, "DataControl"}},
     {{12, "ConsentConfig"}, {13, "PsmSetting"}, {14, "SrtmSetting"}, {15, "Region"}}, true},
    {"NumberFilter", 5, {}, {}, false},
    {"OgtActivities", 1, {{0, "OgtActivity"}}, {}, true},
    {"OgtActivity", 2, {{1, "RuntimeEntity"}}, {}, true},
    {"Program", 2, {{0, "RuntimeEntity"}}, {{1, "OgtActivities"}}, true},
    {"PropertyFilter", 6, {}, {{2, "Filter"}}, true},
    {"PsmSetting", 3, {}, {}, false},
    {"Region", 2, {}, {}, false},
    {"ResultData", 4,
     {{0, "uint64"}, {1, "uint64"}, {2, "DynamicFilterResultTimestamp"}, {3, "SequenceFilterResultTimestamp"}}, {},
     true},
    {"RuntimeEntity", 6, {{1, "RuntimeEntity"}}, {}, true},
    {"SdkResponse", 3, {}, {{2, "Snapshot"}}, true},
    {"SequenceFilterResultTimestamp", 2, {{1, "int64"}}, {}, true},
    {"Setting", 2, {}, {}, false},
    {"SrtmSetting", 4, {}, {}, false},
    {"SkAdNetworkConversionValueRequest", 6, {}, {}, false},
    {"SkAdNetworkConversionValueResponse", 8, {}, {}, false},
    {"Snapshot", 2, {{1, "Experiment"}}, {}, true},
    {"StringFilter", 4, {{3, "string"}}, {}, true},
    {"UserAttribute", 6, {}, {}, false},
};

// Names each kind, meaning a flag word with both cardinality bits removed, in the vocabulary of
// Shape. A kind missing from this map fails the shape test at its ASSERT. The "message" entry only
// passes that check, because message slots are compared by the nested codec's name instead.
const std::map<int32_t, std::string> kKindNames = {
    {kAPMPBFlagBool, "bool"},     {kAPMPBFlagEnum, "enum"},     {kAPMPBFlagInt32, "int32"},
    {kAPMPBFlagUInt32, "uint32"}, {kAPMPBFlagInt64, "int64"},   {kAPMPBFlagUInt64, "uint64"},
    {kAPMPBFlagFloat, "float"},   {kAPMPBFlagDouble, "double"}, {kAPMPBFlagString, "string"},
    {kAPMPBFlagBytes, "bytes"},   {kAPMPBFlagMessage, "message"},
};

// Linear search of the codec list by name. It returns nullptr when no codec carries the name, and
// the shape test asserts against that before using the result.
const APMPBMessageCodec* codecNamed(const std::string& name) {
    for (const APMPBMessageCodec* codec : kAPMPBMessageCodecs) {
        if (name == codec->name) return codec;
    }
    return nullptr;
}

// Sets make the comparison independent of order. The size check matters because a name written
// twice in kShapes would collapse in the set, and the equality alone would then still pass.
TEST(APMPBCatalogueTest, HasExactlyTheFortyOneMessages) {
    std::set<std::string> expected, actual;
    for (const Shape& shape : kShapes) expected.insert(shape.name);
    for (const APMPBMessageCodec* codec : kAPMPBMessageCodecs) actual.insert(codec->name);
    EXPECT_EQ(expected.size(), 41u);
    EXPECT_EQ(actual, expected);
}

// For each shape, checks the field count, the two-pass flag, and every slot's cardinality, kind
// and item name against the hand transcription.
TEST(APMPBCatalogueTest, EveryMessageHasTheShapeOfItsCodecTable) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const APMPBMessageCodec* codec = codecNamed(shape.name);
        ASSERT_NE(codec, nullptr);
        // ASSERT rather than EXPECT, so that a shorter table stops the shape before the slot loop
        // reads slots the transcription does not describe.
        ASSERT_EQ(codec->fieldCount, shape.slots);
        EXPECT_EQ(codec->twoPass, shape.twoPass);
        for (int slot = 0; slot < codec->fieldCount; ++slot) {
            SCOPED_TRACE(slot);
            const int32_t flags = codec->types[slot];
            // The two per-slot flag copies, types[] and slots[].flags, must agree; the sample test
            // reads types[] alone.
            EXPECT_EQ(flags, codec->slots[slot].flags);
            // Stripping both cardinality bits must leave exactly one known kind. A word carrying
            // two kind bits leaves a value absent from kKindNames and fails the ASSERT below.
            const int32_t kind = flags & ~(kAPMPBFlagSingular | kAPMPBFlagRepeated);
            const bool repeated = (flags & kAPMPBFlagRepeated) != 0;
            // Exactly one of singular and repeated, exactly one kind.
            EXPECT_NE(repeated, (flags & kAPMPBFlagSingular) != 0);
            ASSERT_EQ(kKindNames.count(kind), 1u) << std::hex << flags;
            // Message slots are named after the nested codec through slots[slot].message. Scalar
            // slots use the kind name, so a repeated uint32 compares against the string "uint32".
            const std::string item = kind == kAPMPBFlagMessage ? codec->slots[slot].message->name : kKindNames.at(kind);
            if (repeated) {
                ASSERT_EQ(shape.repeated.count(slot), 1u) << "slot is repeated in the catalogue only";
                EXPECT_EQ(item, shape.repeated.at(slot));
            } else {
                EXPECT_EQ(shape.repeated.count(slot), 0u) << "slot is repeated in the codec table only";
                // Checked both ways: a singular message slot must be listed in messages, and a
                // listed slot must really be a message.
                EXPECT_EQ(kind == kAPMPBFlagMessage, shape.messages.count(slot) == 1);
                if (kind == kAPMPBFlagMessage) {
                    EXPECT_EQ(item, shape.messages.at(slot));
                }
            }
        }
    }
}

// Pins the raw flag words of a few slots as plain numbers, so the test does not depend on the
// symbolic flag constants being right.
TEST(APMPBCatalogueTest, FlagWordsOfSampleSlots) {
    struct Case {
        const APMPBMessageCodec& codec;
        int slot;
        int32_t flags;
    };
    const Case cases[] = {
        {kAPMPBMeasurementBundleCodec, 8, 0x2002},  {kAPMPBMeasurementBundleCodec, 3, 0x0202},
        {kAPMPBMeasurementBundleCodec, 1, 0x4008},  {kAPMPBMeasurementBundleCodec, 37, 0x0108},
        {kAPMPBMeasurementBundleCodec, 21, 0x0022}, {kAPMPBMeasurementBundleCodec, 41, 0x0042},
        {kAPMPBEventParamCodec, 3, 0x0802},         {kAPMPBEventParamCodec, 4, 0x1002},
        {kAPMPBResultDataCodec, 0, 0x0408},         {kAPMPBMeasurementConfigCodec, 12, 0x4002},
        {kAPMPBMeasurementBundleCodec, 0, 0x0082},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.codec.types[c.slot], c.flags) << c.codec.name << " slot " << c.slot;
    }
}

}  // namespace
