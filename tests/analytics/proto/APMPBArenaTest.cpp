#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ProtoTestSupport.h"
#include "analytics/proto/APMPBArena.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessageCodec.h"
#include "analytics/proto/APMPBMessages.h"

using namespace prototest;
using Bytes = std::vector<uint8_t>;

namespace {

TEST(APMPBArenaTest, AllocationsAreZeroedAlignedAndOwnedAcrossBlocks) {
    APMPBArena arena(16);  // far too small a guess: the arena must grow
    std::vector<unsigned char*> taken;
    for (size_t size : {size_t{1}, size_t{3}, size_t{8}, size_t{24}, size_t{5000}, size_t{1}, size_t{100000}}) {
        auto* memory = static_cast<unsigned char*>(arena.allocate(size));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % alignof(uint64_t), 0u) << size;
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(memory[i], 0) << size;
        EXPECT_TRUE(arena.owns(memory) && arena.owns(memory + size - 1)) << size;
        std::memset(memory, 0xAB, size);  // overlapping allocations would show below
        taken.push_back(memory);
    }
    for (size_t i = 1; i < taken.size(); ++i) EXPECT_NE(taken[i], taken[i - 1]);
    EXPECT_EQ(taken[0][0], 0xAB);
    EXPECT_GE(arena.reservedBytes(), size_t{105000});
    int local = 0;
    EXPECT_FALSE(arena.owns(&local));
}

TEST(APMPBArenaTest, TheCodecAllocatesFromTheScopesArenaAndLeavesItsMemoryAlone) {
    APMPBArena arena(64);
    void* fromArena = nullptr;
    void* fromHeap = std::malloc(8);
    {
        APMPBArenaScope scope(&arena);
        fromArena = APMPBAllocate(3, 8);
        EXPECT_TRUE(arena.owns(fromArena));
        APMPBRelease(fromArena);  // stays: the arena frees it
        APMPBRelease(fromHeap);   // not the arena's: freed (LeakSanitizer would see it otherwise)
    }
    void* outside = APMPBAllocate(1, 8);
    EXPECT_FALSE(arena.owns(outside));
    APMPBRelease(outside);
}

// Every slot of a message, cleared on a freshly decoded message: a free of
// arena memory would stop the sanitizer, and the result must be the decoded
// message without that field.
template <typename Message>
void clearEverySlotOfADecodedMessage(const APMPBMessageCodec& codec) {
    SCOPED_TRACE(codec.name);
    Record filled = makeFilledRecord(codec, 2);
    const Bytes bytes = encode(codec, filled.get());
    for (int32_t slot = 0; slot < codec.fieldCount; ++slot) {
        SCOPED_TRACE(slot);
        std::unique_ptr<Message> decoded = Message::initWithBuffer(bytes);
        ASSERT_NE(decoded, nullptr);
        APMPBClearField(decoded.get(), slot);
        Record expected = makeRecord(codec);
        ASSERT_TRUE(codec.decode(bytes.data(), bytes.size(), expected.get()));
        ASSERT_TRUE(codec.deallocMessageField(expected.get(), slot));
        std::string where;
        EXPECT_TRUE(recordsEqual(codec, expected.get(), decoded->messageInfo(), &where)) << where;
    }
}

TEST(APMPBArenaTest, DecodedMessagesCanHaveEveryFieldCleared) {
    // Between them: repeated messages, strings, integers and floats, repeated
    // integers and strings, and singular messages that hold repeated fields.
    clearEverySlotOfADecodedMessage<APMPBMeasurementBatch>(kAPMPBMeasurementBatchCodec);
    clearEverySlotOfADecodedMessage<APMPBMeasurementBundle>(kAPMPBMeasurementBundleCodec);
    clearEverySlotOfADecodedMessage<APMPBEventParam>(kAPMPBEventParamCodec);
    clearEverySlotOfADecodedMessage<APMPBMeasurementConfig>(kAPMPBMeasurementConfigCodec);
    clearEverySlotOfADecodedMessage<APMPBAudienceLeafFilterResult>(kAPMPBAudienceLeafFilterResultCodec);
    clearEverySlotOfADecodedMessage<APMPBFilter>(kAPMPBFilterCodec);
}

TEST(APMPBArenaTest, ADecodedMessageChangedThroughSettersKeepsItsOtherFieldsAndLeavesOthersAlone) {
    Record filled = makeFilledRecord(kAPMPBEventCodec);
    const Bytes bytes = encode(kAPMPBEventCodec, filled.get());
    auto event = APMPBEvent::initWithBuffer(bytes);
    auto untouched = APMPBEvent::initWithBuffer(bytes);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(untouched, nullptr);

    APMPBSetStringField(event.get(), 1, "renamed");
    APMPBSetInt64Field(event.get(), 2, 42);
    std::shared_ptr<APMPBEventParam> param = APMPBEventParam::initWithBuffer({});
    APMPBSetStringField(param.get(), 0, "only");
    std::vector<APMPBObject> params{param};
    APMPBSetRepeated(event.get(), 0, &params);

    EXPECT_EQ(APMPBGetString(event.get(), 1), "renamed");
    EXPECT_EQ(APMPBGetInt64(event.get(), 2), 42);
    EXPECT_EQ(APMPBGetInt64(event.get(), 3), APMPBGetInt64(untouched.get(), 3));
    auto items = APMPBGetRepeated(event.get(), 0, &APMPBEventParam::messageClass());
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    auto* only = std::get<std::shared_ptr<NANOMessageBase>>((*items)[0]).get();
    EXPECT_EQ(APMPBGetString(only, 0), "only");

    std::string where;
    EXPECT_TRUE(recordsEqual(kAPMPBEventCodec, filled.get(), untouched->messageInfo(), &where)) << where;
    EXPECT_EQ(untouched->protoBuffer()->toVector(), bytes);
}

// Numbers set on a decoded message go into its cells, or into new cells from
// its arena; a leak or a free of arena memory would stop the sanitizer.
TEST(APMPBArenaTest, NumbersSetOnADecodedMessageAreKeptThroughLaterChanges) {
    const Bytes bytes = concat({varintField(1, 3), lengthDelimited(8, std::string("os"))});
    auto bundle = APMPBMeasurementBundle::initWithBuffer(bytes);
    ASSERT_NE(bundle, nullptr);
    APMPBSetInt32Field(bundle.get(), 0, 4);       // present: overwritten in place
    APMPBSetInt64Field(bundle.get(), 4, -5);      // absent: a new cell
    APMPBSetBoolField(bundle.get(), 21, true);    // absent
    EXPECT_EQ(APMPBGetInt32(bundle.get(), 0), 4);
    EXPECT_EQ(APMPBGetInt64(bundle.get(), 4), -5);
    EXPECT_TRUE(APMPBGetBool(bundle.get(), 21));
    EXPECT_EQ(APMPBGetString(bundle.get(), 8), "os");

    // A change that replaces a value copies the record out of the arena,
    // numbers set so far included.
    APMPBSetStringField(bundle.get(), 8, "linux");
    APMPBSetInt64Field(bundle.get(), 5, 6);
    EXPECT_EQ(APMPBGetInt32(bundle.get(), 0), 4);
    EXPECT_EQ(APMPBGetInt64(bundle.get(), 4), -5);
    EXPECT_EQ(APMPBGetInt64(bundle.get(), 5), 6);
    EXPECT_EQ(APMPBGetString(bundle.get(), 8), "linux");
    auto again = APMPBMeasurementBundle::initWithBuffer(bundle->protoBuffer()->toVector());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(APMPBGetInt64(again.get(), 4), -5);
    EXPECT_TRUE(APMPBGetBool(again.get(), 21));
}

// A message whose repeated items all sit in an embedded singular message must
// still have them filled, and one without any repeated item must come out
// whole after a single reading.
TEST(APMPBArenaTest, RepeatedItemsInsideEmbeddedMessagesAreFilled) {
    const Bytes leaf = concat({varintField(1, 7),
                               lengthDelimited(2, concat({varintField(1, 5), varintField(1, 6), varintField(2, 9)})),
                               varintField(4, 1)});
    auto result = APMPBAudienceLeafFilterResult::initWithBuffer(leaf);
    ASSERT_NE(result, nullptr);
    const auto* data = static_cast<const APMPBMessageInfo*>(result->messageInfo()->fields[1]);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(arrayAt(data, 0)->count, 2u);
    EXPECT_EQ(*static_cast<const uint64_t*>(arrayAt(data, 0)->items[0]), 5u);
    EXPECT_EQ(*static_cast<const uint64_t*>(arrayAt(data, 0)->items[1]), 6u);
    ASSERT_EQ(arrayAt(data, 1)->count, 1u);
    EXPECT_EQ(*static_cast<const uint64_t*>(arrayAt(data, 1)->items[0]), 9u);
    EXPECT_EQ(result->protoBuffer()->toVector(), leaf);

    const Bytes filter = concat({lengthDelimited(1, concat({varintField(1, 2), lengthDelimited(2, std::string("ab")),
                                                            lengthDelimited(4, std::string("x")),
                                                            lengthDelimited(4, std::string("y"))})),
                                 lengthDelimited(4, std::string("name"))});
    auto decoded = APMPBFilter::initWithBuffer(filter);
    ASSERT_NE(decoded, nullptr);
    auto strings = APMPBGetMessage<APMPBStringFilter>(decoded.get(), 0);
    ASSERT_NE(strings, nullptr);
    auto expressions = APMPBGetRepeated(strings.get(), 3);
    ASSERT_TRUE(expressions);
    ASSERT_EQ(expressions->size(), 2u);
    EXPECT_EQ(APMPBGetString(decoded.get(), 3), "name");
    EXPECT_EQ(decoded->protoBuffer()->toVector(), filter);

    const Bytes plain = concat({lengthDelimited(1, std::string("p")), varintField(3, 12)});
    auto param = APMPBEventParam::initWithBuffer(plain);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(APMPBGetString(param.get(), 0), "p");
    EXPECT_EQ(APMPBGetInt64(param.get(), 2), 12);
    EXPECT_EQ(arrayAt(param->messageInfo(), 5)->count, 0u);
}

TEST(APMPBArenaTest, BytesThatDoNotDecodeLeaveNothingBehind) {
    LogCapture log;
    // A valid bundle followed by a truncated one: the first is already built
    // in the arena when the second fails.
    Record filled = makeFilledRecord(kAPMPBMeasurementBundleCodec, 2);
    const Bytes bundle = encode(kAPMPBMeasurementBundleCodec, filled.get());
    Bytes bytes = concat({lengthDelimited(1, bundle), lengthDelimited(1, bundle)});
    bytes.resize(bytes.size() - 3);
    EXPECT_EQ(APMPBMeasurementBatch::initWithBuffer(bytes), nullptr);
}

}  // namespace
