/*
 * Checks the typed accessors that read and write one slot of a decoded message record. Each getter
 * or setter takes a message object and a zero-based slot, and the slot's declared kind must match
 * the accessor. Correct-kind values read back unchanged and survive re-encoding through
 * protoBuffer() and initWithBuffer. Wrong kinds, out-of-range slots and messages with no record
 * are refused, leave the record unchanged, and log exactly one line whose text the tests compare
 * verbatim. Strings, bytes, nested messages and repeated lists each get their own checks for
 * presence, copying and validation.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ProtoTestSupport.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"

using namespace prototest;

namespace {

// Slots used below.
constexpr int kEventParams = 0, kEventName = 1, kEventTime = 2, kEventInt32 = 4;
// Slots are zero-based indices into a message's field table, not wire field numbers: the
// empty-name encoding below shows Event slot 1 written as tag 0x12, which is field number 2.
constexpr int kParamFloat = 3, kParamDouble = 4;
// Filter holds a nested StringFilter message at slot 0 and a bool at slot 2.
constexpr int kFilterComplement = 2, kFilterStringFilter = 0;
// MeasurementBundle has repeated messages at 1, repeated numbers at 37 and repeated strings at 44;
// the slot test lists the same numbers as generated constants.
constexpr int kBundleEvents = 1, kBundleExperimentIDs = 37, kBundleRedactedFields = 44;
// ResultData slot 0 is a repeated list whose items are stored as raw 64-bit words.
constexpr int kResultStatus = 0;
// SdkResponse slot 1 holds an enum, which the int32 accessors read and write.
constexpr int kResponseErrorCode = 1;

class APMPBFieldAccessTest : public ::testing::Test {
protected:
    // Collects the log lines emitted during a test. Tests call clear() before a call and compare
    // lines() afterwards to pin exact messages.
    LogCapture log;
};

// Writes each scalar kind with its setter and reads it back with the matching getter, using
// negative values to show the full width and sign are kept.
TEST_F(APMPBFieldAccessTest, ScalarsReadBackWhatWasWritten) {
    auto event = APMPBEvent::initWithBuffer({});
    EXPECT_EQ(APMPBGetInt64(event.get(), kEventTime), 0);  // absent reads as zero
    APMPBSetInt64Field(event.get(), kEventTime, -1700000000000);
    EXPECT_EQ(APMPBGetInt64(event.get(), kEventTime), -1700000000000);
    APMPBSetInt32Field(event.get(), kEventInt32, -1);
    EXPECT_EQ(APMPBGetInt32(event.get(), kEventInt32), -1);
    // The raw cell keeps the 32-bit pattern in its low half, yet GetInt32 above still returns -1.
    EXPECT_EQ(cellAt(event->messageInfo(), kEventInt32), 0xFFFFFFFFull);  // zero-extended

    auto param = APMPBEventParam::initWithBuffer({});
    APMPBSetFloatField(param.get(), kParamFloat, 0.25f);
    APMPBSetDoubleField(param.get(), kParamDouble, -8.5);
    // 0.25 and -8.5 are exact in binary, so exact equality is a fair check.
    EXPECT_EQ(APMPBGetFloat(param.get(), kParamFloat), 0.25f);
    EXPECT_EQ(APMPBGetDouble(param.get(), kParamDouble), -8.5);

    auto filter = APMPBFilter::initWithBuffer({});
    APMPBSetBoolField(filter.get(), kFilterComplement, true);
    EXPECT_TRUE(APMPBGetBool(filter.get(), kFilterComplement));

    auto response = APMPBSdkResponse::initWithBuffer({});  // enum slots read as int32
    APMPBSetInt32Field(response.get(), kResponseErrorCode, 3);
    EXPECT_EQ(APMPBGetInt32(response.get(), kResponseErrorCode), 3);
    // None of the matching-kind calls above may log anything.
    EXPECT_TRUE(log.lines().empty());

    // The values survive encoding.
    auto again = APMPBEvent::initWithBuffer(event->protoBuffer()->span());
    // A fresh object decoded from the encoded buffer still holds both negative values.
    EXPECT_EQ(APMPBGetInt32(again.get(), kEventInt32), -1);
    EXPECT_EQ(APMPBGetInt64(again.get(), kEventTime), -1700000000000);
}

// Each call uses a slot of the wrong kind or one outside the message. Each must log one line and
// change nothing, and getters return their empty value: 0, false, nullptr or no value.
TEST_F(APMPBFieldAccessTest, WrongKindsAreRefusedAndLogged) {
    auto event = APMPBEvent::initWithBuffer({});
    // Known values are set first so the checks at the end can show the refused setters left them
    // intact.
    APMPBSetInt32Field(event.get(), kEventInt32, 5);
    auto filter = APMPBFilter::initWithBuffer({});
    APMPBSetBoolField(filter.get(), kFilterComplement, true);

    // A label for failure output, the call to run, and the one log line that call must produce.
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string text;
    };
    // Each expected line names the kind requested, the message name without its APMPB prefix, and
    // the slot. Clearing an unknown slot logs a different ERROR form.
    const Case cases[] = {
        {"int32 of a bool", [&] { EXPECT_EQ(APMPBGetInt32(filter.get(), kFilterComplement), 0); },
         "<Nano/Failure> Field type isn't a scalar INT32. Message: Filter, field ID: 2"},
        {"int64 of an int32", [&] { EXPECT_EQ(APMPBGetInt64(event.get(), kEventInt32), 0); },
         "<Nano/Failure> Field type isn't a scalar INT64. Message: Event, field ID: 4"},
        {"bool of a repeated", [&] { EXPECT_FALSE(APMPBGetBool(event.get(), kEventParams)); },
         "<Nano/Failure> Field type isn't a scalar BOOL. Message: Event, field ID: 0"},
        {"double of a string", [&] { APMPBSetDoubleField(event.get(), kEventName, 1.0); },
         "<Nano/Failure> Field type isn't a scalar DOUBLE. Message: Event, field ID: 1"},
        {"float of an int64", [&] { EXPECT_EQ(APMPBGetFloat(event.get(), kEventTime), 0.0f); },
         "<Nano/Failure> Field type isn't a scalar FLOAT. Message: Event, field ID: 2"},
        {"string of an int64", [&] { APMPBSetStringField(event.get(), kEventTime, "x"); },
         "<Nano/Failure> Field type isn't a scalar STRING. Message: Event, field ID: 2"},
        {"message of a string", [&] { EXPECT_EQ(APMPBGetMessage<APMPBEvent>(event.get(), kEventName), nullptr); },
         "<Nano/Failure> Field type isn't a scalar MESSAGE. Message: Event, field ID: 1"},
        // Bytes written into an integer cell would overrun it.
        {"bytes of an int32", [&] { APMPBSetBytesField(event.get(), kEventInt32, std::vector<uint8_t>{1, 2, 3}); },
         "<Nano/Failure> Field type isn't a scalar BYTES. Message: Event, field ID: 4"},
        {"repeated of a singular", [&] { EXPECT_FALSE(APMPBGetRepeated(event.get(), kEventName).has_value()); },
         "<Nano/Failure> Field type isn't REPEATED. Message: Event, field ID: 1"},
        // Slots the message does not have are refused, not read.
        {"slot past the end", [&] { EXPECT_EQ(APMPBGetInt64(event.get(), 5), 0); },
         "<Nano/Failure> Field index is out of range. Message: Event, field ID: 5"},
        {"negative slot", [&] { APMPBSetStringField(event.get(), -1, "x"); },
         "<Nano/Failure> Field index is out of range. Message: Event, field ID: -1"},
        {"presence past the end", [&] { EXPECT_FALSE(APMPBHasField(event.get(), 99)); },
         "<Nano/Failure> Field index is out of range. Message: Event, field ID: 99"},
        {"clearing past the end", [&] { APMPBClearField(event.get(), 5); },
         "<ERROR> Event: Cannot deallocate field 5: Unknown field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh log for each case means the comparison sees only the line this case produced.
        log.clear();
        c.call();
        // Comparing against a one-element vector also fails if a call logs twice or not at all.
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.text});
    }
    // Nothing changed.
    EXPECT_EQ(APMPBGetInt32(event.get(), kEventInt32), 5);
    // The refused double and string setters on slot 1 left the name absent.
    EXPECT_FALSE(APMPBHasField(event.get(), kEventName));
    EXPECT_TRUE(APMPBGetBool(filter.get(), kFilterComplement));
}

// Repeated slots always count as present. A string counts as present once set, even if empty, and
// becomes absent again when cleared or written with no value.
TEST_F(APMPBFieldAccessTest, PresenceStringsAndBytes) {
    auto event = APMPBEvent::initWithBuffer({});
    EXPECT_TRUE(APMPBHasField(event.get(), kEventParams));  // repeated, though empty
    EXPECT_FALSE(APMPBHasField(event.get(), kEventName));
    // An unset string reads as no value, which is distinct from the empty string.
    EXPECT_EQ(APMPBGetString(event.get(), kEventName), std::nullopt);

    APMPBSetStringField(event.get(), kEventName, "");
    EXPECT_TRUE(APMPBHasField(event.get(), kEventName));
    EXPECT_EQ(APMPBGetString(event.get(), kEventName), "");
    EXPECT_EQ(APMPBGetBytes(event.get(), kEventName), std::vector<uint8_t>{});
    // The empty string is still encoded: tag 0x12 (field number 2, length-delimited) followed by
    // length 0.
    EXPECT_EQ(event->protoBuffer()->toVector(), (std::vector<uint8_t>{0x12, 0x00}));

    APMPBSetStringField(event.get(), kEventName, "caf\xc3\xa9");
    EXPECT_EQ(APMPBGetString(event.get(), kEventName), "caf\xc3\xa9");
    // The stored length counts UTF-8 bytes, so four characters give 5.
    EXPECT_EQ(stringAt(event->messageInfo(), kEventName)->length, 5u);

    const std::vector<uint8_t> raw = {0, 1, 0xff};
    // The bytes setter accepts a string slot and keeps the 0xff byte even though it is not text.
    APMPBSetBytesField(event.get(), kEventName, raw);
    EXPECT_EQ(APMPBGetBytes(event.get(), kEventName), raw);
    APMPBSetBytesField(event.get(), kEventName, std::vector<uint8_t>{});
    // Empty bytes, like the empty string, still count as present.
    EXPECT_TRUE(APMPBHasField(event.get(), kEventName));

    // Writing no value removes the string. ClearField and writing no bytes below do the same.
    APMPBSetStringField(event.get(), kEventName, std::nullopt);
    EXPECT_FALSE(APMPBHasField(event.get(), kEventName));
    APMPBSetStringField(event.get(), kEventName, "x");
    APMPBClearField(event.get(), kEventName);
    EXPECT_FALSE(APMPBHasField(event.get(), kEventName));
    APMPBSetBytesField(event.get(), kEventName, raw);
    APMPBSetBytesField(event.get(), kEventName, std::nullopt);
    EXPECT_FALSE(APMPBHasField(event.get(), kEventName));
    EXPECT_TRUE(log.lines().empty());
}

// A string slot decoded from the wire reads as text only when its bytes are well-formed UTF-8,
// while the bytes getter returns them unchanged. In a repeated string list, malformed items are
// dropped.
TEST_F(APMPBFieldAccessTest, OnlyWellFormedUTF8ReadsAsText) {
    struct Case {
        std::string bytes;
        bool text;
    };
    const Case cases[] = {
        {"plain", true},
        {"\xe2\x82\xac \xf0\x9f\x98\x80", true},  // three- and four-byte forms
        {"\xc3", false},                          // cut short
        {"\xc0\xaf", false},                      // overlong
        {"\xed\xa0\x80", false},                  // surrogate
        {"\xf4\x90\x80\x80", false},              // above U+10FFFF
        {"\xff", false},
    };
    for (const Case& c : cases) {
        // Decoded from the wire, where any bytes may arrive.
        auto setting = APMPBSetting::initWithBuffer(lengthDelimited(1, c.bytes));
        // Malformed text does not make decoding fail.
        ASSERT_NE(setting, nullptr);
        // Wire field 1 lands in slot 0.
        EXPECT_EQ(APMPBGetString(setting.get(), 0).has_value(), c.text);
        EXPECT_EQ(APMPBGetBytes(setting.get(), 0), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        // Two list items go to wire field 4, which is slot 3: the case's bytes first, then "x".
        auto list = APMPBStringFilter::initWithBuffer(
            concat({lengthDelimited(4, c.bytes), lengthDelimited(4, std::string("x"))}));
        // Only the malformed item is lost and "x" remains, so a bad item gives a count of 1 rather
        // than an empty list.
        EXPECT_EQ(APMPBGetRepeated(list.get(), 3)->size(), c.text ? 2u : 1u);
    }
}

// A nested message is copied in on set and copied out on get, so neither the source object nor a
// returned copy shares state with the stored record.
TEST_F(APMPBFieldAccessTest, NestedMessagesAreCopiedBothWays) {
    auto stringFilter = APMPBStringFilter::initWithBuffer({});
    APMPBSetStringField(stringFilter.get(), 1, "abc");
    auto filter = APMPBFilter::initWithBuffer({});
    APMPBSetMessage(filter.get(), kFilterStringFilter, *stringFilter);
    // Changing the source after the set must not reach the stored copy.
    APMPBSetStringField(stringFilter.get(), 1, "changed later");

    auto read = APMPBGetMessage<APMPBStringFilter>(filter.get(), kFilterStringFilter);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(APMPBGetString(read.get(), 1), "abc");
    APMPBSetStringField(read.get(), 1, "changed copy");
    // Changing the returned copy must not reach the stored record either; a fresh read still gives
    // "abc".
    EXPECT_EQ(APMPBGetString(APMPBGetMessage<APMPBStringFilter>(filter.get(), kFilterStringFilter).get(), 1), "abc");

    // Another class for the nested record gives nothing.
    EXPECT_EQ(APMPBGetMessage<APMPBNumberFilter>(filter.get(), kFilterStringFilter), nullptr);
    // Slot 1 was never set, so it reads as nullptr.
    EXPECT_EQ(APMPBGetMessage<APMPBNumberFilter>(filter.get(), 1), nullptr);  // absent
    // A class description with no factory cannot build the nested message, and the getter logs the
    // class name.
    const APMPBMessageClass noFactory{"NSObject", "", nullptr};
    EXPECT_EQ(APMPBGetMessage(filter.get(), kFilterStringFilter, &noFactory), nullptr);
    EXPECT_TRUE(log.contains("<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: NSObject"));

    // A message of another type would be read with the wrong field table.
    log.clear();
    auto number = APMPBNumberFilter::initWithBuffer({});
    // This test pins only that exactly one line is logged and that the slot still decodes as a
    // StringFilter afterwards.
    APMPBSetMessage(filter.get(), kFilterStringFilter, *number);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_NE(APMPBGetMessage<APMPBStringFilter>(filter.get(), kFilterStringFilter), nullptr);

    APMPBClearField(filter.get(), kFilterStringFilter);
    EXPECT_FALSE(APMPBHasField(filter.get(), kFilterStringFilter));
}

// Repeated slots take numbers, strings and nested messages as APMPBObject items and return them in
// order.
TEST_F(APMPBFieldAccessTest, RepeatedFieldsOfEveryItemKind) {
    auto bundle = APMPBMeasurementBundle::initWithBuffer({});
    // true in a number list reads back as 1, and 4294967295 comes back unchanged.
    const std::vector<APMPBObject> ids = {rt::Value(1), rt::Value(4294967295LL), rt::Value(true)};
    APMPBSetRepeated(bundle.get(), kBundleExperimentIDs, &ids);
    EXPECT_EQ(APMPBGetRepeated(bundle.get(), kBundleExperimentIDs),
              (std::vector<APMPBObject>{rt::Value(1), rt::Value(4294967295LL), rt::Value(1)}));

    const std::vector<APMPBObject> names = {rt::Value("app_instance_id"), rt::Value("")};
    APMPBSetRepeated(bundle.get(), kBundleRedactedFields, &names);
    EXPECT_EQ(APMPBGetRepeated(bundle.get(), kBundleRedactedFields), names);

    auto event = APMPBEvent::initWithBuffer({});
    APMPBSetStringField(event.get(), kEventName, "_s");
    // The event is moved into a shared pointer to the base type, the form message items take;
    // event is empty after this line.
    const std::vector<APMPBObject> events = {std::shared_ptr<NANOMessageBase>(std::move(event))};
    APMPBSetRepeated(bundle.get(), kBundleEvents, &events);

    auto results = APMPBResultData::initWithBuffer({});
    // The cast makes the value negative as a long long. The raw read below confirms the item is
    // stored as the same 64-bit pattern.
    const std::vector<APMPBObject> words = {rt::Value(static_cast<long long>(0x8000000000000001ull))};
    APMPBSetRepeated(results.get(), kResultStatus, &words);
    EXPECT_EQ(*static_cast<uint64_t*>(arrayAt(results->messageInfo(), kResultStatus)->items[0]),
              0x8000000000000001ull);

    // Everything survives the wire.
    auto again = APMPBMeasurementBundle::initWithBuffer(bundle->protoBuffer()->span());
    ASSERT_NE(again, nullptr);
    // Passing APMPBEvent's class lets the getter build each decoded item as an event.
    auto items = APMPBGetRepeated(again.get(), kBundleEvents, &APMPBEvent::messageClass());
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    // Message items sit in the variant as shared pointers to the base type.
    auto* decodedEvent = std::get<std::shared_ptr<NANOMessageBase>>((*items)[0]).get();
    EXPECT_EQ(APMPBGetString(decodedEvent, kEventName), "_s");
    EXPECT_EQ(APMPBGetRepeated(again.get(), kBundleRedactedFields), names);
    EXPECT_TRUE(log.lines().empty());

    // Message items need a class that can make them.
    EXPECT_EQ(APMPBGetRepeated(again.get(), kBundleEvents)->size(), 0u);
    EXPECT_TRUE(log.contains("<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: nil"));
}

// A single item of the wrong type rejects the whole list and leaves the slot with zero items, even
// if it held items before.
TEST_F(APMPBFieldAccessTest, BadElementsEmptyTheRepeatedField) {
    auto bundle = APMPBMeasurementBundle::initWithBuffer({});
    auto sequence = APMPBSequenceFilterResultTimestamp::initWithBuffer({});
    const std::vector<APMPBObject> good = {rt::Value(1), rt::Value(2)};

    struct Case {
        // The message and slot to write, elements of which at least one has the wrong type, and
        // the one log line expected.
        NANOMessageBase* message;
        int slot;
        std::vector<APMPBObject> elements;
        std::string text;
    };
    // Error texts name the expected and received types by the names the logger uses.
    const Case cases[] = {
        {sequence.get(), 1, {rt::Value(5), rt::Value("6")},
         "<ERROR> Invalid object type. Int64 fields expect NSNumber. Type: NSString"},
        {bundle.get(), kBundleExperimentIDs, {rt::Value(rt::Value::Bytes{1})},
         "<ERROR> Invalid object type. Int32 fields expect NSNumber. Type: NSData"},
        {bundle.get(), kBundleRedactedFields, {rt::Value("a"), rt::Value(3)},
         "<ERROR> Invalid object type. String fields expect NSString. Type: NSNumber"},
        {bundle.get(), kBundleEvents, {std::shared_ptr<NANOMessageBase>(APMPBFlag::initWithBuffer({}))},
         "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: APMPBFlag"},
        {bundle.get(), kBundleEvents, {rt::Value("not a message")},
         "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: NSString"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Filling the slot first means a zero count afterwards shows the bad write emptied it, not
        // that it was never set.
        APMPBSetRepeated(c.message, c.slot, &good);
        log.clear();
        APMPBSetRepeated(c.message, c.slot, &c.elements);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.text});
        EXPECT_EQ(arrayAt(c.message->messageInfo(), c.slot)->count, 0u);  // no partial array is kept
    }

    // An empty or missing array leaves no items.
    const std::vector<APMPBObject> none;
    // Both an empty vector and nullptr leave zero items, and the slot still reports present, as
    // repeated slots do.
    APMPBSetRepeated(sequence.get(), 1, &good);
    APMPBSetRepeated(sequence.get(), 1, &none);
    EXPECT_EQ(APMPBGetRepeated(sequence.get(), 1)->size(), 0u);
    APMPBSetRepeated(sequence.get(), 1, &good);
    APMPBSetRepeated(sequence.get(), 1, nullptr);
    EXPECT_EQ(APMPBGetRepeated(sequence.get(), 1)->size(), 0u);
    EXPECT_TRUE(APMPBHasField(sequence.get(), 1));

    // A singular slot is refused whole: an item array written into it would
    // corrupt the record.
    log.clear();
    // Slot 0 holds an int32. The refused list write logs one line and leaves 9 in place.
    APMPBSetInt32Field(sequence.get(), 0, 9);
    APMPBSetRepeated(sequence.get(), 0, &good);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "<Nano/Failure> Field type isn't REPEATED. Message: SequenceFilterResultTimestamp, "
                               "field ID: 0"});
    EXPECT_EQ(APMPBGetInt32(sequence.get(), 0), 9);
}

// A message built by its default constructor has no record, so every accessor must refuse and log
// which operation could not run.
TEST_F(APMPBFieldAccessTest, MessagesWithoutRecordRefuseEveryOperation) {
    // Default construction, unlike initWithBuffer, creates no record.
    APMPBEvent bare;
    // A properly initialized event, used only as the value for SetMessage.
    auto event = APMPBEvent::initWithBuffer({});
    const std::vector<APMPBObject> none;
    struct Case {
        std::function<void()> call;
        const char* word;
    };
    // The logged word is the operation name, not the function name: the repeated accessors report
    // GetArray and SetArray.
    const Case cases[] = {
        {[&] { APMPBClearField(&bare, 1); }, "ClearField"},
        {[&] { APMPBGetBool(&bare, 1); }, "GetBool"},
        {[&] { APMPBSetBoolField(&bare, 1, true); }, "SetBool"},
        {[&] { APMPBGetInt32(&bare, 1); }, "GetInt32"},
        {[&] { APMPBSetInt32Field(&bare, 1, 1); }, "SetInt32"},
        {[&] { APMPBGetInt64(&bare, 1); }, "GetInt64"},
        {[&] { APMPBSetInt64Field(&bare, 1, 1); }, "SetInt64"},
        {[&] { APMPBGetFloat(&bare, 1); }, "GetFloat"},
        {[&] { APMPBSetFloatField(&bare, 1, 1); }, "SetFloat"},
        {[&] { APMPBGetDouble(&bare, 1); }, "GetDouble"},
        {[&] { APMPBSetDoubleField(&bare, 1, 1); }, "SetDouble"},
        {[&] { APMPBGetString(&bare, 1); }, "GetString"},
        {[&] { APMPBSetStringField(&bare, 1, "x"); }, "SetString"},
        {[&] { APMPBGetBytes(&bare, 1); }, "GetBytes"},
        {[&] { APMPBSetBytesField(&bare, 1, std::nullopt); }, "SetBytes"},
        {[&] { APMPBGetMessage<APMPBEvent>(&bare, 1); }, "GetMessage"},
        {[&] { APMPBSetMessage(&bare, 1, *event); }, "SetMessage"},
        {[&] { APMPBGetRepeated(&bare, 0); }, "GetArray"},
        {[&] { APMPBSetRepeated(&bare, 0, &none); }, "SetArray"},
    };
    for (const Case& c : cases) {
        log.clear();
        c.call();
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("ProtocolBuffer message hasn't been initialized. ") +
                                                        c.word + " can't be performed"});
    }
    log.clear();
    // HasField logs a longer form that also names the message.
    EXPECT_FALSE(APMPBHasField(&bare, 1));
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "ProtocolBuffer message hasn't been initialized. HasField operation can't be "
                               "performed. Message name Event"});
}

}  // namespace
