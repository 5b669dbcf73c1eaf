// The encodings are read back by an independent decoder, protoc's raw
// decoder, so the bytes are checked against more than our own codec.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"

namespace {

// Field numbers and values as protoc prints them, flattened to
// "outer.inner: value" lines in wire order.
std::vector<std::string> decodeRaw(const std::vector<uint8_t>& bytes) {
    // The file name joins gtest's random seed with the current test's name, which keeps the files
    // of different tests apart.
    const auto path = std::filesystem::temp_directory_path() /
                      ("apmpb-decode-raw-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The binary comes from PROTOC_EXECUTABLE and reads the file through a shell redirect. Stderr
    // is merged into the output, so an error from protoc shows up as unexpected lines instead of
    // vanishing.
    const std::string command = std::string(PROTOC_EXECUTABLE) + " --decode_raw < '" + path.string() + "' 2>&1";
    // pclose runs when the pointer is reset or destroyed. If popen fails, the pointer is null, the
    // read loop is skipped, and the output stays empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
    // Closing first waits for protoc to exit before its input file is removed.
    pipe.reset();
    std::filesystem::remove(path);

    std::vector<std::string> lines, scope;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        line.erase(0, line.find_first_not_of(' '));
        if (line == "}") {
            scope.pop_back();
            continue;
        }
        std::string prefix;
        for (const auto& s : scope) prefix += s + ".";
        // A line ending in " {" opens a nested message; its field number becomes the next prefix
        // element.
        if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
            scope.push_back(line.substr(0, line.size() - 2));
            continue;
        }
        lines.push_back(prefix + line);
    }
    return lines;
}

// Strings begin with "_" so that protoc cannot mistake them for messages.
std::shared_ptr<NANOMessageBase> eventParam(const std::string& name, std::optional<std::string> text,
                                            std::optional<int64_t> number) {
    // EventParam slots 0, 1 and 2 go out as tags 1, 2 and 3, which are the "1.2.1.x" lines
    // expected below.
    std::shared_ptr<APMPBEventParam> param = APMPBEventParam::initWithBuffer({});
    APMPBSetStringField(param.get(), 0, name);
    if (text) APMPBSetStringField(param.get(), 1, *text);
    if (number) APMPBSetInt64Field(param.get(), 2, *number);
    return param;
}

// Builds batch, bundle and then event plus user attribute. The expected lines run in ascending tag
// order, so the slot 6 value (tag 26) comes after tag 23.
TEST(APMPBDecodeRawTest, MeasurementBatch) {
    auto event = APMPBEvent::initWithBuffer({});
    const std::vector<APMPBObject> params = {eventParam("_o", "_app", std::nullopt),
                                             eventParam("_et", std::nullopt, 25)};
    APMPBSetRepeated(event.get(), 0, &params);
    APMPBSetStringField(event.get(), 1, "_e");
    APMPBSetInt64Field(event.get(), 2, 1700000000000);

    auto attribute = APMPBUserAttribute::initWithBuffer({});
    APMPBSetInt64Field(attribute.get(), 0, 1700000000001);
    APMPBSetStringField(attribute.get(), 1, "_fot");
    APMPBSetInt64Field(attribute.get(), 3, 1700000000000);

    auto bundle = APMPBMeasurementBundle::initWithBuffer({});
    APMPBSetInt32Field(bundle.get(), 0, 1);
    const std::vector<APMPBObject> events = {std::shared_ptr<NANOMessageBase>(std::move(event))};
    const std::vector<APMPBObject> attributes = {std::shared_ptr<NANOMessageBase>(std::move(attribute))};
    APMPBSetRepeated(bundle.get(), 1, &events);
    APMPBSetRepeated(bundle.get(), 2, &attributes);
    APMPBSetInt64Field(bundle.get(), 5, 1700000000500);
    APMPBSetInt64Field(bundle.get(), 6, 1699999999000);  // tag 26
    APMPBSetStringField(bundle.get(), 8, "_macos");
    // A negative int32 travels as a ten-byte varint, which protoc prints unsigned: -60 shows as
    // 2^64 - 60 = 18446744073709551556.
    APMPBSetInt32Field(bundle.get(), 12, -60);
    APMPBSetBoolField(bundle.get(), 21, true);            // tag 20
    APMPBSetInt32Field(bundle.get(), 24, 7);              // tag 23
    // The two ids produce two separate "1.45" lines, because repeated integers are written
    // unpacked.
    const std::vector<APMPBObject> ids = {rt::Value(12), rt::Value(300)};
    APMPBSetRepeated(bundle.get(), 37, &ids);
    APMPBSetInt32Field(bundle.get(), 41, 3);
    const std::vector<APMPBObject> redacted = {rt::Value("_device_info")};
    APMPBSetRepeated(bundle.get(), 44, &redacted);

    auto batch = APMPBMeasurementBatch::initWithBuffer({});
    const std::vector<APMPBObject> bundles = {std::shared_ptr<NANOMessageBase>(std::move(bundle))};
    APMPBSetRepeated(batch.get(), 0, &bundles);

    // protoBuffer can come back empty, so the test stops before reading the bytes.
    auto bytes = batch->protoBuffer();
    ASSERT_TRUE(bytes);
    // protoc prints varint booleans as 1, as for tag 20 here.
    const std::vector<std::string> expected = {
        "1.1: 1",
        "1.2.1.1: \"_o\"",
        "1.2.1.2: \"_app\"",
        "1.2.1.1: \"_et\"",
        "1.2.1.3: 25",
        "1.2.2: \"_e\"",
        "1.2.3: 1700000000000",
        "1.3.1: 1700000000001",
        "1.3.2: \"_fot\"",
        "1.3.4: 1700000000000",
        "1.6: 1700000000500",
        "1.8: \"_macos\"",
        "1.12: 18446744073709551556",
        "1.20: 1",
        "1.23: 7",
        "1.26: 1699999999000",
        "1.45: 12",
        "1.45: 300",
        "1.53: 3",
        "1.64: \"_device_info\"",
    };
    EXPECT_EQ(decodeRaw(bytes->toVector()), expected);
}

// Builds a config holding each kind of nested list and message, down to a filter inside an event
// filter inside an audience.
TEST(APMPBDecodeRawTest, MeasurementConfig) {
    auto setting = APMPBSetting::initWithBuffer({});
    APMPBSetStringField(setting.get(), 0, "_m.upload.interval");
    APMPBSetStringField(setting.get(), 1, "_60000");

    auto eventConfig = APMPBEventConfig::initWithBuffer({});
    APMPBSetStringField(eventConfig.get(), 0, "_purchase");
    APMPBSetBoolField(eventConfig.get(), 2, true);
    APMPBSetInt32Field(eventConfig.get(), 3, 10);

    auto stringFilter = APMPBStringFilter::initWithBuffer({});
    APMPBSetInt32Field(stringFilter.get(), 0, 6);
    const std::vector<APMPBObject> list = {rt::Value("_a"), rt::Value("_b")};
    APMPBSetRepeated(stringFilter.get(), 3, &list);
    auto filter = APMPBFilter::initWithBuffer({});
    APMPBSetMessage(filter.get(), 0, *stringFilter);
    APMPBSetStringField(filter.get(), 3, "_p");
    auto count = APMPBNumberFilter::initWithBuffer({});
    APMPBSetInt32Field(count.get(), 0, 1);
    APMPBSetStringField(count.get(), 2, "_5");
    auto eventFilter = APMPBEventFilter::initWithBuffer({});
    APMPBSetInt32Field(eventFilter.get(), 0, 1);
    const std::vector<APMPBObject> filters = {std::shared_ptr<NANOMessageBase>(std::move(filter))};
    APMPBSetRepeated(eventFilter.get(), 2, &filters);
    APMPBSetMessage(eventFilter.get(), 4, *count);
    auto audience = APMPBAudience::initWithBuffer({});
    APMPBSetInt32Field(audience.get(), 0, 4);
    const std::vector<APMPBObject> eventFilters = {std::shared_ptr<NANOMessageBase>(std::move(eventFilter))};
    APMPBSetRepeated(audience.get(), 2, &eventFilters);

    auto argument = APMPBRuntimeEntity::initWithBuffer({});
    APMPBSetInt32Field(argument.get(), 0, 2);
    // Slot 5 is a double and is written as fixed64, which protoc prints in hex: 1.5 appears as
    // 0x3ff8000000000000.
    APMPBSetDoubleField(argument.get(), 5, 1.5);
    auto statement = APMPBRuntimeEntity::initWithBuffer({});
    APMPBSetInt32Field(statement.get(), 0, 4);
    const std::vector<APMPBObject> arguments = {std::shared_ptr<NANOMessageBase>(std::move(argument))};
    APMPBSetRepeated(statement.get(), 1, &arguments);
    APMPBSetStringField(statement.get(), 2, "_log");
    auto program = APMPBProgram::initWithBuffer({});
    const std::vector<APMPBObject> instructions = {std::shared_ptr<NANOMessageBase>(std::move(statement))};
    APMPBSetRepeated(program.get(), 0, &instructions);

    auto consentDefault = APMPBConsentDefaultEntry::initWithBuffer({});
    APMPBSetInt32Field(consentDefault.get(), 0, 1);
    APMPBSetInt32Field(consentDefault.get(), 1, 2);
    auto consent = APMPBConsentConfig::initWithBuffer({});
    const std::vector<APMPBObject> defaults = {std::shared_ptr<NANOMessageBase>(std::move(consentDefault))};
    APMPBSetRepeated(consent.get(), 0, &defaults);
    APMPBSetBoolField(consent.get(), 3, true);
    auto psm = APMPBPsmSetting::initWithBuffer({});
    APMPBSetInt32Field(psm.get(), 1, 11);

    auto config = APMPBMeasurementConfig::initWithBuffer({});
    APMPBSetInt64Field(config.get(), 0, 3);
    APMPBSetStringField(config.get(), 1, "_1:23:macos");
    const std::vector<APMPBObject> settings = {std::shared_ptr<NANOMessageBase>(std::move(setting))};
    const std::vector<APMPBObject> eventConfigs = {std::shared_ptr<NANOMessageBase>(std::move(eventConfig))};
    const std::vector<APMPBObject> audiences = {std::shared_ptr<NANOMessageBase>(std::move(audience))};
    const std::vector<APMPBObject> programs = {std::shared_ptr<NANOMessageBase>(std::move(program))};
    APMPBSetRepeated(config.get(), 3, &settings);
    APMPBSetRepeated(config.get(), 4, &eventConfigs);
    APMPBSetRepeated(config.get(), 5, &audiences);
    APMPBSetRepeated(config.get(), 8, &programs);
    APMPBSetStringField(config.get(), 10, "_eu");
    // Singular message slots 12 and 13 go out under tags 15 and 16, as the expected lines show.
    APMPBSetMessage(config.get(), 12, *consent);
    APMPBSetMessage(config.get(), 13, *psm);

    auto bytes = config->protoBuffer();
    ASSERT_TRUE(bytes);
    const std::vector<std::string> expected = {
        "1: 3",
        "2: \"_1:23:macos\"",
        "4.1: \"_m.upload.interval\"",
        "4.2: \"_60000\"",
        "5.1: \"_purchase\"",
        "5.3: 1",
        "5.4: 10",
        "6.1: 4",
        "6.3.1: 1",
        "6.3.3.1.1: 6",
        "6.3.3.1.4: \"_a\"",
        "6.3.3.1.4: \"_b\"",
        "6.3.3.4: \"_p\"",
        "6.3.5.1: 1",
        "6.3.5.3: \"_5\"",
        "9.1.1: 4",
        "9.1.2.1: 2",
        "9.1.2.6: 0x3ff8000000000000",
        "9.1.3: \"_log\"",
        "11: \"_eu\"",
        "15.1.1: 1",
        "15.1.2: 2",
        "15.4: 1",
        "16.2: 11",
    };
    EXPECT_EQ(decodeRaw(bytes->toVector()), expected);

    // And our own decoder reads the same bytes back to the same bytes.
    auto again = APMPBMeasurementConfig::initWithBuffer(bytes->span());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->protoBuffer()->toVector(), bytes->toVector());
}

}  // namespace
