// Modules: require and its cache, the logger module and its level bridge, the
// key-value store, getVersion and object providers.
#include <gtest/gtest.h>

#include <map>

#include "ScriptTestSupport.h"
#include "analytics/script/APMPKeyValueStore.h"
#include "analytics/script/APMPMessageLogger.h"
#include "analytics/script/APMPObjectProvider.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPixieLogger.h"

using namespace scripttest;

namespace {

// One captured monitor call; the defaulted == compares level, code, message and contexts, so a
// whole expected vector can be matched in one EXPECT_EQ.
struct MonitorRecord {
    int level;
    int code;
    std::string message;
    std::vector<std::string> contexts;
    bool operator==(const MonitorRecord&) const = default;
};

// Stands in for the monitor behind APMPixieLogger and appends each logWithLevel call to records in
// call order, so tests check both the mapped levels and the sequence.
class RecordingMonitor : public APMPixieMonitor {
public:
    void logWithLevel(int level, int messageCode, const std::string& message,
                      const std::vector<std::string>& contexts) override {
        records.push_back({level, messageCode, message, contexts});
    }
    std::vector<MonitorRecord> records;
};

// (0 "st" "ore") builds the module name at run time, yet opcode 20 compares the two results as
// true and made stays 1, so a second require of the same text reuses the first result.
TEST(Require, CachesTheModuleAndRunsTheCreatorOnce) {
    APMPRuntime runtime(true);
    int made = 0;
    runtime.setModuleCreator(
        [&] {
            ++made;
            return APMPValueRef(makeRef<APMPKeyValueStore>(u"store", nullptr));
        },
        u"store");
    EXPECT_EQ(runIn(runtime, R"((20 (require "store") (require (0 "st" "ore"))))"), (Outcome{"true", 0}));
    EXPECT_EQ(made, 1);
    // An unregistered name answers undefined with error 0, and asking a second time gives the same
    // answer.
    EXPECT_EQ(runIn(runtime, R"((require "unknown"))"), (Outcome{"undefined", 0}));
    EXPECT_EQ(runIn(runtime, R"((require "unknown"))"), (Outcome{"undefined", 0}));
    // Zero names or two names both fail with error 9, the argument-count code.
    EXPECT_EQ(runIn(runtime, R"((require))"), (Outcome{"undefined", 9}));
    EXPECT_EQ(runIn(runtime, R"((require "a" "b"))"), (Outcome{"undefined", 9}));
}

// The first creator call returns nullptr, so require reports kAPMPErrorModuleCreationFailed;
// because nothing was kept, the second require calls the creator again, gets the store (printed
// fn:flaky), and attempts ends at 2.
TEST(Require, AFailingCreatorGivesError15AndIsTriedAgain) {
    APMPRuntime runtime(true);
    int attempts = 0;
    runtime.setModuleCreator(
        [&]() -> APMPValueRef {
            ++attempts;
            if (attempts == 1) return nullptr;
            return makeRef<APMPKeyValueStore>(u"flaky", nullptr);
        },
        u"flaky");
    EXPECT_EQ(runIn(runtime, R"((require "flaky"))"), (Outcome{"undefined", kAPMPErrorModuleCreationFailed}));
    EXPECT_EQ(runIn(runtime, R"((require "flaky"))"), (Outcome{"fn:flaky", 0}));
    EXPECT_EQ(attempts, 2);
}

// internal.platform answers without any setModuleCreator call in this test; getVersion gives 0 and
// an unknown method name gives error 17.
TEST(Platform, GetVersionAnswersTheRuntimeVersion) {
    EXPECT_EQ(run(R"((2 (require "internal.platform") "getVersion" (7)))"), (Outcome{"0", 0}));
    EXPECT_EQ(run(R"((2 (require "internal.platform") "nope" (7)))"), (Outcome{"undefined", 17}));
}

class LoggerModule : public ::testing::Test {
protected:
    // Registers the logger module over this fixture's monitor, then runs a program that stores the
    // module in the variable "logger", so each test reaches it through (15 "logger").
    LoggerModule() {
        runtime.setModuleCreator(
            [this] { return APMPValueRef(makeRef<APMPMessageLogger>(std::make_shared<APMPixieLogger>(monitor))); },
            u"internal.logger");
        runIn(runtime, R"((41 "logger") (3 "logger" (require "internal.logger")))");
    }
    APMPRuntime runtime{true};
    std::shared_ptr<RecordingMonitor> monitor = std::make_shared<RecordingMonitor>();
};

TEST_F(LoggerModule, MapsScriptLevelsToMonitorLevels) {
    EXPECT_EQ(runIn(runtime, R"((2 (15 "logger") "log" (7 "hello")))"), (Outcome{"undefined", 0}));
    // Traced against the level table: level 6 on the "silent" logger gives 2, on the plain logger
    // 1, and on "unmonitored" 0, even though that call passes the level as the string "6".
    EXPECT_EQ(runIn(runtime, R"((2 (16 (15 "logger") "silent") "log" (7 6 "m"))
                                (2 (15 "logger") "log" (7 6 "m"))
                                (2 (16 (15 "logger") "unmonitored") "log" (7 "6" "m")))"),
              (Outcome{"undefined", 0}));
    const std::vector<MonitorRecord> expected{
        {6, 24005, "hello", {}},
        {2, 24005, "m", {}},
        {1, 24005, "m", {}},
        {0, 24005, "m", {}},
    };
    EXPECT_EQ(monitor->records, expected);
}

TEST_F(LoggerModule, PassesAtMostThreeContextValuesAndNeedsAnArgument) {
    // Level 3 maps to 7; the contexts become "1", "2,3" (the array as text) and "c", and the
    // fourth extra value "ignored" is dropped.
    runIn(runtime, R"((2 (15 "logger") "log" (7 3 "m" 1 (7 2 3) "c" "ignored")))");
    ASSERT_EQ(monitor->records.size(), 1u);
    EXPECT_EQ(monitor->records[0], (MonitorRecord{7, 24005, "m", {"1", "2,3", "c"}}));
    // With no arguments the call fails with error 9, and with (4) as the only argument it fails
    // with error 5; neither adds a record, so the count stays 1.
    EXPECT_EQ(runIn(runtime, R"((2 (15 "logger") "log" (7)))"), (Outcome{"undefined", 9}));
    EXPECT_EQ(runIn(runtime, R"((2 (15 "logger") "log" (7 (4))))"), (Outcome{"undefined", 5}));
    EXPECT_EQ(monitor->records.size(), 1u);
}

// Each row gives script level, silent, monitored and the expected monitor level. For level 5:
// silent gives 5, plain gives 4, unmonitored gives 3. Levels 0, 99 and -1 all give 6 whatever the
// flags.
TEST(PixieLogger, LevelTable) {
    const struct {
        std::int64_t script;
        bool silent, monitored;
        int monitor;
    } cases[] = {
        {2, false, true, 8},  {3, false, true, 7}, {4, false, true, 6}, {5, true, true, 5},
        {5, false, true, 4},  {5, false, false, 3}, {6, true, true, 2}, {6, false, true, 1},
        {6, false, false, 0}, {0, false, true, 6},  {99, true, false, 6}, {-1, false, true, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(APMPixieLogger::monitorLevel(c.script, c.silent, c.monitored), c.monitor) << c.script;
    }
}

// A key that is found comes back as the stored text ("3" in quotes), even when the default is the
// number 0. A missing key returns the default as it is (the number 7). With only a key, the call
// fails with error 9.
TEST(KeyValueStore, AnswersTextOrTheDefaultAsItIs) {
    APMPRuntime runtime(true);
    const std::map<std::string, std::string> settings{{"n", "3"}};
    runtime.setModuleCreator(
        [&] {
            return APMPValueRef(makeRef<APMPKeyValueStore>(
                u"internal.remoteConfig", [&](const std::string& key) -> std::optional<std::string> {
                    auto it = settings.find(key);
                    if (it == settings.end()) return std::nullopt;
                    return it->second;
                }));
        },
        u"internal.remoteConfig");
    runIn(runtime, R"((41 "rc") (3 "rc" (require "internal.remoteConfig")))");
    EXPECT_EQ(runIn(runtime, R"((2 (15 "rc") "getValue" (7 "missing" 7)))"), (Outcome{"7", 0}));
    EXPECT_EQ(runIn(runtime, R"((2 (15 "rc") "getValue" (7 "n" 0)))"), (Outcome{R"("3")", 0}));
    EXPECT_EQ(runIn(runtime, R"((2 (15 "rc") "getValue" (7 "n")))"), (Outcome{"undefined", 9}));
}

// The module holds a callback that builds a host dictionary, and calling meta returns it as a
// script object. The argument assigns to an undeclared name, which elsewhere gives error 2, yet
// this call expects error 0.
TEST(ObjectProvider, ConvertsTheHostObjectInTheCallersScope) {
    APMPRuntime runtime(true);
    runtime.setModuleCreator(
        [] {
            return APMPValueRef(makeRef<APMPObjectProvider>(u"internal.appMetadata", [] {
                return rt::Value(rt::Value::Dictionary{{"platform", rt::Value("linux")}, {"vuv_version", 1}});
            }));
        },
        u"internal.appMetadata");
    EXPECT_EQ(runIn(runtime, R"((41 "meta") (3 "meta" (require "internal.appMetadata")) (meta (3 "never" 1)))"),
              (Outcome{R"({platform:"linux",vuv_version:1})", 0}));
}

}  // namespace
