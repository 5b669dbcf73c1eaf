// The event's wire message, read and written by protoc against the
// generated schema, so the bytes are checked by more than our own codec.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "APMEventTestSupport.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/proto/APMPBMessages.h"

namespace {

using eventtest::repeat;
using D = rt::Value::Dictionary;
using A = rt::Value::Array;

// Fixture that checks the wire bytes with the protoc tool against the generated schema, in both
// directions, through temporary files under home_.
class APMEventProtoTest : public eventtest::EventTest {
protected:
    // Runs protoc with the message type on the given input bytes; its output.
    std::string protoc(const std::string& mode, const std::string& input) {
        // The input bytes are written to a file and fed to protoc on stdin. Its stdout and stderr
        // both go to the output file, so when the exit status is not zero the failure message
        // shows protoc's own error text.
        const auto in = home_.path() / "protoc-in";
        const auto out = home_.path() / "protoc-out";
        // The temporary ofstream is destroyed at the end of this statement, which flushes and
        // closes the file before protoc runs.
        std::ofstream(in, std::ios::binary) << input;
        const std::string command = std::string(PROTOC_EXECUTABLE) + " --" + mode + "=apmpb.Event -I '" +
                                    APMPB_SCHEMA_DIR + "' apmpb.proto < '" + in.string() + "' > '" + out.string() +
                                    "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream result(out, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 0) << text;
        return text;
    }
    // Serialises the event's message and returns protoc's text form of it, failing the test if
    // either step yields nothing.
    std::string decode(const APMEvent& event) {
        auto message = event.protoEvent();
        EXPECT_TRUE(message);
        auto bytes = message->protoBuffer();
        EXPECT_TRUE(bytes);
        return protoc("decode", std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    // Turns text format into bytes with protoc, parses them with the engine's own codec and builds
    // an event. The result is null when the engine refuses the message.
    std::shared_ptr<APMEvent> encodeAndRead(const std::string& text) {
        const std::string bytes = protoc("encode", text);
        auto message = APMPBEvent::initWithBuffer(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(message);
        return APMEvent::initWithEventProto(*message);
    }
};

// Parameters come out sorted by name, so "_o" with the origin comes before "coupon". Strings use
// field_2, integers field_3 and doubles field_5, and item dictionaries nest as param_value
// entries. Seconds are written as milliseconds: 1700000000.25 becomes 1700000000250.
TEST_F(APMEventProtoTest, TheEventMessageAsProtocReadsIt) {
    auto event = APMEvent::initWithOrigin(
        "app", true, "purchase", 1700000000.25, 1699999999.5,
        APMParameterObjectsFromDictionary(
            {{"coupon", "SPRING"},
             {"items", rt::Value(A{rt::Value(D{{"item_id", "a"}, {"price", 2.5}, {"quantity", 3}})})},
             {"value", 7.5},
             {"currency", "EUR"},
             {"level", 4}}));
    ASSERT_TRUE(event);
    EXPECT_EQ(decode(*event),
              "params {\n  field_1: \"_o\"\n  field_2: \"app\"\n}\n"
              "params {\n  field_1: \"coupon\"\n  field_2: \"SPRING\"\n}\n"
              "params {\n  field_1: \"currency\"\n  field_2: \"EUR\"\n}\n"
              "params {\n  field_1: \"items\"\n  param_value {\n"
              "    param_value {\n      field_1: \"item_id\"\n      field_2: \"a\"\n    }\n"
              "    param_value {\n      field_1: \"price\"\n      field_5: 2.5\n    }\n"
              "    param_value {\n      field_1: \"quantity\"\n      field_3: 3\n    }\n  }\n}\n"
              "params {\n  field_1: \"level\"\n  field_3: 4\n}\n"
              "params {\n  field_1: \"value\"\n  field_5: 7.5\n}\n"
              "field_2: \"purchase\"\nfield_3: 1700000000250\nfield_4: 1699999999500\n");
}

TEST_F(APMEventProtoTest, APreviousTimestampOfZeroIsLeftOut) {
    auto event = APMEvent::initWithOrigin("auto", false, "_e", 12.0, 0, APMParameters{});
    // With a previous time stamp of 0, field_4 is absent, not written as 0.
    EXPECT_EQ(decode(*event), "params {\n  field_1: \"_o\"\n  field_2: \"auto\"\n}\nfield_2: \"_e\"\nfield_3: 12000\n");
}

// Reading goes the other way: the "_o" parameter gives origin() and also stays among the
// parameters, and field_3 and field_4 are converted from milliseconds back into seconds.
TEST_F(APMEventProtoTest, AnEventIsReadFromAMessageProtocWrote) {
    auto event = encodeAndRead(
        "params { field_1: \"_o\" field_2: \"app+rtm\" }\n"
        "params { field_1: \"score\" field_3: -4 }\n"
        "params { field_1: \"ratio\" field_5: 0.25 }\n"
        "params { field_1: \"team\" field_2: \"red\" }\n"
        "params { field_1: \"items\" param_value { param_value { field_1: \"item_id\" field_2: \"x\" } "
        "param_value { field_1: \"price\" field_5: 1.5 } } }\n"
        "field_2: \"purchase\" field_3: 1700000000250 field_4: 1700000000000\n");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->origin(), "app+rtm");
    EXPECT_EQ(event->name(), "purchase");
    EXPECT_DOUBLE_EQ(event->timestamp(), 1700000000.25);
    EXPECT_DOUBLE_EQ(event->previousTimestamp(), 1700000000.0);
    const APMParameters expected{
        {"_o", APMValue(APMValueType::String, rt::Value("app+rtm"))},
        {"score", APMValue::initWithInt64(-4)},
        {"ratio", APMValue::initWithDouble(0.25)},
        {"team", APMValue(APMValueType::String, rt::Value("red"))},
        {"items", APMValue(APMValueType::Array, rt::Value(A{rt::Value(D{{"item_id", "x"}, {"price", 1.5}})}))},
    };
    EXPECT_EQ(event->parameters(), expected);
    // A well-formed message is read without any monitor reports.
    EXPECT_TRUE(monitor_->reports.empty());
}

TEST_F(APMEventProtoTest, MessagesThatAreNoEvent) {
    struct Case {
        const char* what;
        std::string text;
        bool made;
        std::int64_t logCode;
    };
    // A missing or numeric origin, or a bad or missing name, refuses the whole event. A nameless
    // parameter or a field_4 parameter is only dropped and logged (15000 or 15002). logCode 0
    // skips the log check.
    const std::vector<Case> cases = {
        {"no origin", "params { field_1: \"x\" field_3: 1 } field_2: \"_e\"", false, 0},
        {"a numeric origin", "params { field_1: \"_o\" field_3: 1 } field_2: \"_e\"", false, 15001},
        {"a bad name", "params { field_1: \"_o\" field_2: \"app\" } field_2: \"a b\"", false, 0},
        {"no name", "params { field_1: \"_o\" field_2: \"app\" }", false, 0},
        {"a nameless parameter", "params { field_2: \"v\" } params { field_1: \"_o\" field_2: \"app\" } field_2: \"_e\"",
         true, 15000},
        {"a float parameter",
         "params { field_1: \"f\" field_4: 1.5 } params { field_1: \"_o\" field_2: \"app\" } field_2: \"_e\"", true,
         15002},
    };
    for (const auto& c : cases) {
        monitor_->reports.clear();
        auto event = encodeAndRead(c.text);
        EXPECT_EQ(event != nullptr, c.made) << c.what;
        if (c.logCode) {
            EXPECT_TRUE(logged(c.logCode)) << c.what;
        }
        if (event) {
            // The events that are kept lose the offending parameter, so only "_o" is left.
            EXPECT_EQ(event->parameters().size(), 1u) << c.what;
        }
    }
    EXPECT_EQ(message(15002),
              "Unknown event parameter type from converting an event proto into APMEvent instance. Event param name");
}

// Checks the engine's own codec at its extremes: INT64_MAX, a tiny negative double, a NUL inside a
// text and a four-byte character must all come back equal.
TEST_F(APMEventProtoTest, ARoundTripKeepsTheEvent) {
    auto event = APMEvent::initWithOrigin(
        "am", false, "_iap", 1700000001.5, 1700000000.75,
        APMParameterObjectsFromDictionary({{"subscription", 1},
                                           {"text", std::string("nul\0inside", 10)},
                                           {"wide", "\xF0\x9D\x92\x9C"},
                                           {"big", static_cast<long long>(INT64_MAX)},
                                           {"tiny", -1e-300}}));
    ASSERT_TRUE(event);
    auto message = event->protoEvent();
    auto bytes = message->protoBuffer();
    auto decoded = APMPBEvent::initWithBuffer(bytes->span());
    auto back = APMEvent::initWithEventProto(*decoded);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->origin(), event->origin());
    EXPECT_EQ(back->name(), event->name());
    EXPECT_EQ(back->timestamp(), event->timestamp());
    EXPECT_EQ(back->previousTimestamp(), event->previousTimestamp());
    EXPECT_EQ(back->parameters(), event->parameters());
    // protoc reads the same bytes, the NUL inside the text included.
    EXPECT_NE(decode(*event).find("field_2: \"nul\\000inside\""), std::string::npos) << decode(*event);
}

}  // namespace
