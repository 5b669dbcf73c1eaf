/*
 * Checks the APMPB message wrappers. Each catalogued class must turn a filled record into bytes
 * that decode back to an equal record, and bytes must rebuild an equal message. Empty input,
 * foreign records and undecodable bytes must be handled, and flag messages must be built from a
 * name and a typed value. Records come from the prototest helpers and are passed to a wrapper's
 * initWithMessageInfo or initWithBuffer. Results are compared with recordsEqual, whose where text
 * is streamed on failure. LogCapture and RecordingMonitor catch what refused input reports.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProtoTestSupport.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBFlagFunctions.h"
#include "analytics/proto/APMPBMessages.h"

using namespace prototest;
using Bytes = std::vector<uint8_t>;

namespace {

// The codec table and the class table are walked with one index, so entry i of each must describe
// the same message; the class name check catches a mismatch between them.
TEST(APMPBWrapperTest, EveryClassRoundTripsAFullMessage) {
    for (size_t i = 0; i < kAPMPBMessageCount; ++i) {
        const APMPBMessageCodec& codec = *kAPMPBMessageCodecs[i];
        const APMPBMessageClass& messageClass = *kAPMPBMessageClasses[i];
        SCOPED_TRACE(codec.name);
        EXPECT_EQ(std::string(messageClass.className), std::string("APMPB") + codec.name);
        Record filled = makeFilledRecord(codec);
        std::unique_ptr<NANOMessageBase> message = messageClass.initWithMessageInfo(filled.get());
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message->messageID(), codec.name);
        EXPECT_NE(message->messageInfo(), filled.get());  // a copy, the record stays the caller's
        // protoBuffer encodes the wrapper's own record. Decoding into a fresh record of the same
        // codec and comparing it with the original shows no field was lost, including the empty
        // strings, negative int32 and top-bit uint64 values that makeFilledRecord puts in.
        auto bytes = message->protoBuffer();
        ASSERT_TRUE(bytes.has_value());
        Record decoded = makeRecord(codec);
        ASSERT_TRUE(codec.decode(bytes->data(), bytes->size(), decoded.get()));
        std::string where;
        EXPECT_TRUE(recordsEqual(codec, filled.get(), decoded.get(), &where)) << where;
    }
}

// Goes through bytes twice: the message rebuilt by initWithBuffer must hold the original record
// and encode to exactly the same bytes as the first encoding.
TEST(APMPBWrapperTest, BuffersDecodeIntoEqualMessages) {
    Record filled = makeFilledRecord(kAPMPBMeasurementBatchCodec);
    auto batch = APMPBMeasurementBatch::initWithMessageInfo(filled.get());
    ASSERT_NE(batch, nullptr);
    auto bytes = batch->protoBuffer();
    ASSERT_TRUE(bytes);
    auto again = APMPBMeasurementBatch::initWithBuffer(bytes->span());
    ASSERT_NE(again, nullptr);
    std::string where;
    EXPECT_TRUE(recordsEqual(kAPMPBMeasurementBatchCodec, filled.get(), again->messageInfo(), &where)) << where;
    EXPECT_EQ(again->protoBuffer()->toVector(), bytes->toVector());
}

TEST(APMPBWrapperTest, EmptyMessagesAndRefusals) {
    // Empty input and no input both make an empty message with empty bytes.
    std::unique_ptr<APMPBEvent> empties[] = {APMPBEvent::initWithBuffer({}), APMPBEvent::initWithMessageInfo(nullptr)};
    // Both calls must still give an object, and its bytes are present but zero-long; the
    // default-constructed wrapper below instead has no record and so no bytes at all.
    for (const auto& event : empties) {
        ASSERT_NE(event, nullptr);
        auto bytes = event->protoBuffer();
        ASSERT_TRUE(bytes.has_value());
        EXPECT_TRUE(bytes->empty());
    }

    // A record of another message is refused.
    Record setting = makeFilledRecord(kAPMPBSettingCodec);
    // A record made for the Setting codec is not wrapped: initWithMessageInfo returns null.
    EXPECT_EQ(APMPBEvent::initWithMessageInfo(setting.get()), nullptr);

    // Bytes that do not decode give no message.
    LogCapture log;
    // These bytes fail to decode, so initWithBuffer returns null, and the failure must reach the
    // sink that LogCapture installed.
    const Bytes broken = {0x12, 0x05, 'a'};
    EXPECT_EQ(APMPBEvent::initWithBuffer(broken), nullptr);
    EXPECT_FALSE(log.lines().empty());

    // A wrapper without a record has no bytes.
    APMPBEvent bare;
    EXPECT_EQ(bare.messageInfo(), nullptr);
    EXPECT_FALSE(bare.protoBuffer().has_value());
    // Even without a record, the wrapper reports its message ID and the Event init, dealloc and
    // copy functions.
    EXPECT_STREQ(bare.messageID(), "Event");
    EXPECT_EQ(bare.initMessageInfoFn(), &EventInitMessageInfo);
    EXPECT_EQ(bare.deallocMessageFieldFn(), &EventDeallocMessageField);
    EXPECT_EQ(bare.copyMessageInfoFn(), &EventCopyMessageInfo);
}

// Keeps every refusal passed to it, so the test can check the code, message and context of each
// one.
class RecordingMonitor : public APMPBMonitor {
public:
    struct Entry {
        int64_t code;
        std::string message;
        rt::Value context;
    };
    void logFlagRefusal(int64_t code, std::string_view message, const rt::Value& context) override {
        entries.push_back({code, std::string(message), context});
    }
    std::vector<Entry> entries;
};

TEST(APMPBWrapperTest, FlagsAreBuiltFromNamesAndValues) {
    RecordingMonitor monitor;
    struct Case {
        rt::Value value;
        int slot;
        rt::Value readBack;
    };
    // Each case gives the input value, the one slot among 1 to 4 that must be set, and what
    // APMPBFlagValueAsNumber returns. A bool goes to slot 1 and reads back as the number 1. An
    // empty string still sets slot 2.
    const Case cases[] = {
        {rt::Value(true), 1, rt::Value(1)},
        {rt::Value(42), 1, rt::Value(42)},
        {rt::Value(2.5), 3, rt::Value(2.5)},
        {rt::Value("blue"), 2, rt::Value("blue")},
        {rt::Value(""), 2, rt::Value("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toJSON());
        auto flag = APMPBFlagWithNameAndValue(rt::Value("feature"), c.value, &monitor);
        ASSERT_NE(flag, nullptr);
        EXPECT_EQ(APMPBGetString(flag.get(), 0), "feature");
        for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(APMPBHasField(flag.get(), slot), slot == c.slot);
        EXPECT_EQ(APMPBFlagValueAsNumber(flag.get()), c.readBack);
    }
    // Flags that are built report nothing to the monitor.
    EXPECT_TRUE(monitor.entries.empty());

    struct Refusal {
        rt::Value name;
        rt::Value value;
        int64_t code;
        const char* message;
        rt::Value context;
    };
    // Each refused input returns null and logs exactly one entry, whose context names the rejected
    // value's type. A missing value gets the same code 850002 as a date, with context NSNull.
    const Refusal refusals[] = {
        {rt::Value(), rt::Value(1), 850000, "Flag name must not be nil", rt::Value()},
        {rt::Value(7), rt::Value(1), 850001, "Flag name must be a string", rt::Value("NSNumber")},
        {rt::Value("f"), rt::Value(rt::Value::Date{1.0}), 850002, "Flag value is invalid", rt::Value("NSDate")},
        {rt::Value("f"), rt::Value(), 850002, "Flag value is invalid", rt::Value("NSNull")},
    };
    for (const Refusal& r : refusals) {
        monitor.entries.clear();
        EXPECT_EQ(APMPBFlagWithNameAndValue(r.name, r.value, &monitor), nullptr);
        ASSERT_EQ(monitor.entries.size(), 1u);
        EXPECT_EQ(monitor.entries[0].code, r.code);
        EXPECT_EQ(monitor.entries[0].message, r.message);
        EXPECT_EQ(monitor.entries[0].context, r.context);
    }
}

// The setters show the read order. Slot 4 alone gives true, slot 2's text wins over it, slot 3's
// 0.5 wins over both, and slot 1's -3 wins over all, so slots are tried as 1, 3, 2, 4.
TEST(APMPBWrapperTest, FlagValueTakesTheFirstPresentSlot) {
    auto flag = APMPBFlag::initWithBuffer({});
    // A null flag and a flag with no slots set both give no value.
    EXPECT_EQ(APMPBFlagValueAsNumber(nullptr), std::nullopt);
    EXPECT_EQ(APMPBFlagValueAsNumber(flag.get()), std::nullopt);
    APMPBSetBoolField(flag.get(), 4, true);
    EXPECT_EQ(APMPBFlagValueAsNumber(flag.get()), rt::Value(true));
    APMPBSetStringField(flag.get(), 2, "text");
    EXPECT_EQ(APMPBFlagValueAsNumber(flag.get()), rt::Value("text"));
    APMPBSetDoubleField(flag.get(), 3, 0.5);
    EXPECT_EQ(APMPBFlagValueAsNumber(flag.get()), rt::Value(0.5));
    APMPBSetInt64Field(flag.get(), 1, -3);
    EXPECT_EQ(APMPBFlagValueAsNumber(flag.get()), rt::Value(-3));
}

}  // namespace
