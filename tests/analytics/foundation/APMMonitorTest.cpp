/*
 * Tests for the SDK monitor. They cover how context values are reduced to coarse codes, and how a
 * report's level decides whether it is printed to the console, counted into a stored health
 * sample, or dropped. They also check that the sample is handed out at most once per period, is
 * loaded back or moved out of app preferences at start, and that launch arguments and stored flags
 * switch debug and verbose modes. Fixture tests use the recording monitor, whose console lines
 * land in lines_, and call drain() after reports so queued sampling work has finished before
 * anything is read back. Two stress tests on the real runtime check counting from several threads
 * and that lines on standard error stay whole.
 */
#include <climits>
#include <cstdio>
#include <sstream>
#include <thread>

#include "FoundationTestSupport.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMProcessInfo.h"
#include "runtime/Runtime.h"

namespace {

using foundationtest::RecordingMonitor;
using StorageTest = foundationtest::FoundationTest;

// Adds two helpers: starting a separate monitor under chosen launch arguments, and reading back
// what a monitor persisted.
class APMMonitorTest : public StorageTest {
protected:
    // A monitor started under the given launch arguments.
    std::shared_ptr<RecordingMonitor> startWith(std::vector<std::string> arguments) {
        // The arguments are set on the process-wide info before start() so the monitor sees them;
        // every later startWith call replaces them.
        APMProcessInfo::current().setArguments(std::move(arguments));
        auto monitor =
            std::make_shared<RecordingMonitor>(APMMonitor::kDefaultLogLevel, RecordingMonitor::silentLogger(), 102400);
        monitor->start();
        // Draining lets start-up work queued by start() finish before the caller inspects state,
        // such as moving the sample out of app preferences.
        drain();
        return monitor;
    }

    // Reads from the monitor's own defaults suite; an empty optional means the key was never
    // written or has been removed.
    std::optional<rt::Value> stored(const char* key) {
        return runtime().userDefaults(APMMonitor::kMonitorSuiteName).object(key);
    }
};

// Each value is reduced to something that holds no user text. Strings become "-", integers from
// -99 to 99 stay as they are, and larger magnitudes become their decade range, e.g. 250 gives
// "100...999" and -250 gives "-999...-100". Doubles are cut to an integer (3.7 gives "3"), and
// 1e300 lands in the same 19-digit range as LLONG_MAX. Errors give their domain, exceptions their
// name, other objects "?", and an empty context gives "".
TEST_F(APMMonitorTest, ContextEncodingKeepsOnlyCoarseCodes) {
    struct Case {
        APMLogContext context;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {APMLogContext(), ""},
        {APMLogContext("secret user text"), "-"},
        {42, "42"},
        {99, "99"},
        {-5, "-5"},
        {-99, "-99"},
        {100, "100...999"},
        {250, "100...999"},
        {999, "100...999"},
        {1000, "1000...9999"},
        {-250, "-999...-100"},
        {-1000, "-9999...-1000"},
        {3.7, "3"},
        {999999999999999999LL, "100000000000000000...999999999999999999"},
        {LLONG_MAX, "1000000000000000000...9999999999999999999"},
        {LLONG_MIN, "-9999999999999999999...-1000000000000000000"},
        {1e300, "1000000000000000000...9999999999999999999"},
        {APMError::apm_errorWithCode(3, "x"), kAPMErrorDomain},
        {APMException("NSInvalidArgumentException", "bad"), "NSInvalidArgumentException"},
        {APMLogContext::other("an object"), "?"},
    };
    // The context's description is streamed so a failing case names its input.
    for (const auto& c : cases) {
        EXPECT_EQ(APMMonitor::encodedStringWithContextObject(c.context), c.encoded) << c.context.description();
    }
    // Items are encoded one by one even with the flag false, and the empty context gives an empty
    // field, hence ",-". With the flag false items are joined by a bare comma, with it true by
    // comma and space.
    EXPECT_EQ(APMMonitor::encodedStringWithContextArray({APMLogContext(), "text"}, false), ",-");
    EXPECT_EQ(APMMonitor::encodedStringWithContextArray({1, 200}, true), "1, 100...999");
    EXPECT_EQ(APMMonitor::encodedStringWithContextArray({}, false), "");
}

// A frame's symbol is the text between its address and the " + offset". Here "-[APMDatabase
// reset:]" is chosen over the later "APMHelper" frame. Lines that do not parse, such as "x", are
// passed over, and when no frame yields a symbol the exception's name is returned.
TEST_F(APMMonitorTest, LastSDKSymbolComesFromTheCallStack) {
    const APMException withSymbols("E", "r",
                                   {"0 CoreFoundation 0x1 __exceptionPreprocess + 1",
                                    "1 libobjc 0x2 objc_exception_throw + 2",
                                    "2 Stereovane 0x3 -[QXThing run] + 3",
                                    "3 Stereovane 0x4 -[APMDatabase reset:] + 4",
                                    "4 Stereovane 0x5 APMHelper + 5"});
    EXPECT_EQ(APMMonitor::lastAPMSymbolFromException(withSymbols), "-[APMDatabase reset:]");
    const APMException plain("E", "r", {"2 Stereovane 0x5 apmHelper + 5", "x", "2 Stereovane 0x5 apmHelper + 5"});
    EXPECT_EQ(APMMonitor::lastAPMSymbolFromException(plain), "apmHelper");
    EXPECT_EQ(APMMonitor::lastAPMSymbolFromException(APMException("OnlyName", "r", {"one line"})), "OnlyName");
}

// A key is "1", a letter for the level, "_", the third argument, ":" and the message. Level 1
// gives "E" and 5 gives "W", while an unknown level such as 9 gives "?".
TEST_F(APMMonitorTest, SampleKeyNamesTheMessage) {
    EXPECT_EQ(APMMonitor::monitoringDataKeyWithMessage("Unable to generate random integer", 5, 102400),
              "1W_102400:Unable to generate random integer");
    EXPECT_EQ(APMMonitor::monitoringDataKeyWithMessage("m", 1, 7), "1E_7:m");
    EXPECT_EQ(APMMonitor::monitoringDataKeyWithMessage("m", 9, 7), "1?_7:m");
}

// Null and empty messages have their own placeholders. Otherwise the contexts follow ": ", joined
// by ", ", with an empty context shown as "(nil)". With the last flag true they are encoded
// instead, so 12345 becomes "10000...99999" and "name" becomes "-".
TEST_F(APMMonitorTest, ConsoleText) {
    EXPECT_EQ(APMMonitor::stringWithLogMessage(std::nullopt, 1, {}, false), "(Message was nil)");
    EXPECT_EQ(APMMonitor::stringWithLogMessage(std::string(), 1, {}, false), "(Message was empty)");
    EXPECT_EQ(APMMonitor::stringWithLogMessage("Count", 1, {APMLogContext(), 12345, "name"}, false),
              "Count: (nil), 12345, name");
    EXPECT_EQ(APMMonitor::stringWithLogMessage("Count", 1, {12345, "name"}, true), "Count: 10000...99999, -");
}

// The stored sample is an array of encoded context, count, key and date, as the well-formed value
// in the loading test shows. Here a level-2 report is counted but stays below the console level,
// and level 2 maps to "E" in the key.
TEST_F(APMMonitorTest, LevelsDecidePrintingAndSampling) {
    monitor_->logWithLevel(2, 900, "silent but sampled", 7);
    drain();
    EXPECT_TRUE(lines_->empty());
    auto sample = stored(APMMonitor::kHealthMonitorKey);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->asArray()->at(2), rt::Value("1E_102400:silent but sampled"));
    EXPECT_EQ(sample->asArray()->at(0), rt::Value("7"));

    // The sample is cleared so the next check sees only what the level-0 report does.
    monitor_->clearMonitoringData();
    monitor_->logWithLevel(0, 901, "printed only", "ctx");
    drain();
    ASSERT_EQ(lines_->size(), 1u);
    // A printed line is the logger's tag, "[I-ACS" with the code padded to six digits (901 gives
    // "000901"), then the message and ": " with the raw contexts.
    EXPECT_EQ(lines_->front(), "<VuzIvadaziravu>[I-ACS000901] printed only: ctx");
    // A level-0 report is only printed, never sampled.
    EXPECT_FALSE(stored(APMMonitor::kHealthMonitorKey));

    // Verbose reports are dropped while verbose logging is off, even above
    // the console's level.
    monitor_->logger()->setLoggerLevel(RULLoggerLevel::Debug);
    // Even with the console at Debug, levels 8 and 9 are neither printed nor sampled, so lines_
    // keeps its single entry.
    monitor_->logWithLevel(8, 902, "verbose");
    monitor_->logWithLevel(9, 903, "beyond verbose");
    drain();
    EXPECT_EQ(lines_->size(), 1u);
    EXPECT_FALSE(stored(APMMonitor::kHealthMonitorKey));
}

TEST_F(APMMonitorTest, ErrorMonitorContextsAreAppendedToTheSample) {
    // The third argument is the error's extra text, which the context encoding appends verbatim
    // after the domain.
    APMError error = APMError::apm_errorWithCode(3, "db", "prepare statement,1,A");
    monitor_->logWithLevel(1, 12047, "Failed to ensure table. Table, error", "events", error);
    // "events" encodes as "-", and the error adds its domain and then its own text, giving the
    // comma-joined first field checked below.
    drain();
    auto sample = stored(APMMonitor::kHealthMonitorKey);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->asArray()->at(0), rt::Value(std::string("-,") + kAPMErrorDomain + ",prepare statement,1,A"));
}

// A due sample is handed out as "count:key:contexts". With no sample, "0:" comes back only when
// the last sampling time is more than a period old; otherwise the result is empty.
TEST_F(APMMonitorTest, DispatchAnswersOncePerPeriod) {
    constexpr double kDay = 86400;
    const double now = runtime().clock().now();
    // No sample: "0:" only when the last sampling is more than a period ago.
    EXPECT_EQ(monitor_->monitoringDataForDispatchWithSamplePeriod(kDay, now - 2 * kDay), "0:");
    EXPECT_FALSE(monitor_->monitoringDataForDispatchWithSamplePeriod(kDay, now - kDay / 2));
    // A last-sampling time of 0 yields nothing, although it is far more than a period old.
    EXPECT_FALSE(monitor_->monitoringDataForDispatchWithSamplePeriod(kDay, 0));

    monitor_->logWithLevel(4, 34017, "Failed to exclude database file from backup", 5);
    // Two identical reports fold into one sample with count 2.
    monitor_->logWithLevel(4, 34017, "Failed to exclude database file from backup", 5);
    drain();
    // The sample exists but is younger than a period, so nothing is handed out.
    EXPECT_FALSE(monitor_->monitoringDataForDispatchWithSamplePeriod(kDay, now));
    // Moving past the day makes the sample's own date more than a period old, so the fixed `now`
    // argument no longer holds the dispatch back.
    advance(kDay + 1);
    EXPECT_EQ(monitor_->monitoringDataForDispatchWithSamplePeriod(kDay, now),
              "2:1W_102400:Failed to exclude database file from backup:5");
    // Handing out the sample removes it from storage.
    EXPECT_FALSE(stored(APMMonitor::kHealthMonitorKey));

    // A report without contexts starts a fresh sample with count 1, and its text ends after the
    // key with no context part.
    monitor_->logWithLevel(5, 26004, "Unable to generate random integer");
    drain();
    advance(kDay + 1);
    EXPECT_EQ(monitor_->monitoringDataForDispatchWithSamplePeriod(kDay, now), "1:1W_102400:Unable to generate random integer");
}

// A well-formed sample is an array of string, number, string key and date. With the key replaced
// by a number, the stored value is not loaded at all.
TEST_F(APMMonitorTest, StoredSampleIsLoadedOnlyWhenWellFormed) {
    auto& suite = runtime().userDefaults(APMMonitor::kMonitorSuiteName);
    const double old = runtime().clock().now() - 100;
    suite.set(APMMonitor::kHealthMonitorKey,
              rt::Value(rt::Value::Array{rt::Value("-"), rt::Value(3), rt::Value("1E_1:m"), rt::Value(rt::Value::Date{old})}));
    auto good = startWith({});
    // The date is 100 s old against a 10 s period, so the loaded sample is due at once: count 3,
    // key "1E_1:m", context "-".
    EXPECT_EQ(good->monitoringDataForDispatchWithSamplePeriod(10, 0), "3:1E_1:m:-");

    suite.set(APMMonitor::kHealthMonitorKey,
              rt::Value(rt::Value::Array{rt::Value("-"), rt::Value(3), rt::Value(4), rt::Value(rt::Value::Date{old})}));
    auto bad = startWith({});
    // Nothing is loaded, and a last-sampling time of 0 also gives no "0:", so the result is empty.
    EXPECT_FALSE(bad->monitoringDataForDispatchWithSamplePeriod(10, 0));
}

// With the suite's migration marker removed, start moves the sample from the app's preferences
// into the suite, deletes the app copy and records state 2.
TEST_F(APMMonitorTest, SampleMovesOutOfTheAppPreferencesOnce) {
    auto& app = runtime().standardUserDefaults();
    const rt::Value sample(rt::Value::Array{rt::Value(""), rt::Value(1), rt::Value("1E_1:m"),
                                            rt::Value(rt::Value::Date{runtime().clock().now()})});
    runtime().userDefaults(APMMonitor::kMonitorSuiteName).remove(APMMonitor::kMigrationStateKey);
    runtime().userDefaults(APMMonitor::kMonitorSuiteName).remove(APMMonitor::kHealthMonitorKey);
    app.set(APMMonitor::kHealthMonitorKey, sample);
    startWith({});
    EXPECT_FALSE(app.object(APMMonitor::kHealthMonitorKey));
    EXPECT_EQ(stored(APMMonitor::kHealthMonitorKey), sample);
    EXPECT_EQ(stored(APMMonitor::kMigrationStateKey), rt::Value(2));
}

// Columns: whether debug is stored before start, the expected debug state and the expected verbose
// state. Any of the three enabled arguments turns debug on, while a Disabled argument or a "-no"
// form overrides, even over a stored flag or a later enabled argument. A stored flag alone keeps
// debug on. The level is 8 with verbose on, 7 with debug on, and 6 otherwise.
TEST_F(APMMonitorTest, LaunchArgumentsSwitchDebugAndVerbose) {
    struct Case {
        std::vector<std::string> arguments;
        bool storedDebug;
        bool debug;
        bool verbose;
    };
    const std::vector<Case> cases = {
        {{}, false, false, false},
        {{"-RIDDebugEnabled"}, false, true, false},
        {{"-APMAnalyticsDebugEnabled"}, false, true, false},
        {{"-RIDAzerureduDebugEnabled"}, false, true, false},
        {{"-RIDDebugEnabled", "-RIDDebugDisabled"}, false, false, false},
        {{"-noAPMAnalyticsDebugEnabled"}, true, false, false},
        {{"-noRIDAzerureduDebugEnabled", "-APMAnalyticsDebugEnabled"}, false, false, false},
        {{}, true, true, false},
        {{"-APMAnalyticsVerboseLoggingEnabled"}, false, false, true},
        {{"-RIDAzerureduVerboseLoggingEnabled", "-RIDAzerureduVerboseLoggingDisabled"}, false, false, false},
    };
    for (const auto& c : cases) {
        auto& app = runtime().standardUserDefaults();
        // The verbose key is removed and the debug key set or removed on every round, so no case
        // inherits an earlier monitor's state.
        app.remove(APMMonitor::kVerboseLoggingKey);
        if (c.storedDebug) {
            app.set(APMMonitor::kDebugModeKey, rt::Value(true));
        } else {
            app.remove(APMMonitor::kDebugModeKey);
        }
        auto monitor = startWith(c.arguments);
        std::string label;
        for (const auto& a : c.arguments) label += a + " ";
        EXPECT_EQ(monitor->isDebugModeEnabled(), c.debug) << label << c.storedDebug;
        EXPECT_EQ(monitor->isVerboseLoggingEnabled(), c.verbose) << label;
        EXPECT_EQ(monitor->logLevel(), c.verbose ? 8 : c.debug ? 7 : 6) << label;
        // Start writes the resolved debug state back to the app's preferences; a missing value
        // counts as off.
        EXPECT_EQ(app.boolean(APMMonitor::kDebugModeKey).value_or(false), c.debug) << label;
    }
}

TEST_F(APMMonitorTest, SwitchesAndTheirLines) {
    // Debug mode raises the console to Debug, verbose logging lifts the level to 8, and each
    // switch back lowers it a step, ending at 6 and Notice.
    monitor_->setDebugModeEnabled(true);
    drain();
    EXPECT_EQ(monitor_->logger()->loggerLevel(), RULLoggerLevel::Debug);
    monitor_->setVerboseLoggingEnabled(true);
    drain();
    EXPECT_EQ(monitor_->logLevel(), 8);
    monitor_->setVerboseLoggingEnabled(false);
    drain();
    EXPECT_EQ(monitor_->logLevel(), 7);
    monitor_->setDebugModeEnabled(false);
    drain();
    EXPECT_EQ(monitor_->logLevel(), 6);
    EXPECT_EQ(monitor_->logger()->loggerLevel(), RULLoggerLevel::Notice);
    // "Verbose logging is on" is reported before the switch lets level 8
    // through, and "Debug mode is off" after the console went back to notice.
    EXPECT_EQ(*lines_, (std::vector<std::string>{"<VuzIvadaziravu>[I-ACS024000] Debug mode is on",
                                                  "<VuzIvadaziravu>[I-ACS024004] Verbose logging is off"}));
    // All four switches reach the monitor as 24000, 24003, 24004 and 24001, even though only two
    // of them reach the console.
    EXPECT_EQ(monitor_->codes(), (std::vector<std::int64_t>{24000, 24003, 24004, 24001}));
}

// When the bundle holds an SC_Info directory, debug mode stays off whether it is asked for by
// argument or by the setter.
TEST_F(APMMonitorTest, AppStoreBuildKeepsDebugModeOff) {
    const auto bundle = tempPath("Bundle.app");
    std::filesystem::create_directories(bundle / "SC_Info");
    APMMainBundle::current().setBundlePath(bundle);
    auto monitor = startWith({"-RIDDebugEnabled"});
    EXPECT_FALSE(monitor->isDebugModeEnabled());
    monitor->setDebugModeEnabled(true);
    EXPECT_FALSE(monitor->isDebugModeEnabled());
    // The refused setter still reports 24001, the code seen when debug mode is switched off.
    EXPECT_EQ(monitor->reports.back().code, 24001);
}

// The flag turns on only once a class named "RIDConfiguration" is registered. Debug mode is
// enabled in both monitors, but the logger then keeps Notice.
TEST_F(APMMonitorTest, CoreLoggerFlagNeedsTheCoreConfigurationClass) {
    auto without = startWith({"-RIDDebugEnabled"});
    EXPECT_FALSE(without->coreLoggerFlag());
    APMProcessInfo::current().registerClass("RIDConfiguration");
    auto with = startWith({"-RIDDebugEnabled"});
    EXPECT_TRUE(with->coreLoggerFlag());
    // The core logger keeps its own level.
    EXPECT_EQ(with->logger()->loggerLevel(), RULLoggerLevel::Notice);
    EXPECT_TRUE(with->isDebugModeEnabled());
}

// Four threads each send 100 identical reports through a monitor on the real runtime; all must
// fold into one sample counted as 400.
TEST(APMMonitorStressTest, ReportsFromManyThreadsAreAllCounted) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal();
    auto logger = std::make_shared<APMASLLogger>();
    logger->setSink([](RULLoggerLevel, const std::string&) {});
    auto monitor = APMMonitor::initWithLogLevel(APMMonitor::kDefaultLogLevel, logger, 1);
    // Every update is written through to the suite's file, so the count is
    // kept small.
    constexpr int kThreads = 4;
    constexpr int kReports = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReports; ++i) monitor->logWithLevel(4, 1, "stress", t);
        });
    }
    for (auto& thread : threads) thread.join();
    // The dispatch runs behind every queued update; a negative period makes
    // the sample due at once.
    auto text = monitor->monitoringDataForDispatchWithSamplePeriod(-1, 0);
    ASSERT_TRUE(text);
    // The count is the text before the first colon, e.g. "400".
    EXPECT_EQ(text->substr(0, text->find(':')), std::to_string(kThreads * kReports));
}

// Without a sink the SDK's lines go to standard error, which the program's
// own log shares with threads of its own: each line must reach it whole,
// never with another thread's line inside it.
TEST(APMMonitorStressTest, LinesOnStandardErrorStayWholeWhileAnotherThreadWrites) {
    APMASLLogger logger;
    constexpr int kLines = 2000;
    testing::internal::CaptureStderr();
    std::thread other([] {
        for (int i = 0; i < kLines; ++i) std::fprintf(stderr, "other line\n");
    });
    // Each call must produce exactly "[Tag][I-ACS000001] sdk line", and every other captured line
    // except "other line" is counted as torn.
    for (int i = 0; i < kLines; ++i) logger.logMessage("sdk line", "[Tag]", 1, 7);
    other.join();
    const std::string written = testing::internal::GetCapturedStderr();
    std::istringstream lines(written);
    int sdk = 0;
    int others = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "[Tag][I-ACS000001] sdk line") ++sdk;
        else if (line == "other line") ++others;
        else ADD_FAILURE() << "torn line: \"" << line << "\"";
    }
    EXPECT_EQ(sdk, kLines);
    EXPECT_EQ(others, kLines);
}

}  // namespace

namespace {

// A stored snapshot that does not decode is the SDK's own trouble: the
// codec's failure reaches the monitor's console, and the process's standard
// output (which belongs to the application) stays clean.
TEST_F(APMMonitorTest, CodecFailuresGoToTheMonitorNotToStandardOutput) {
    // Start-up lines are cleared so that only what the decoder reports is inspected.
    lines_->clear();
    testing::internal::CaptureStdout();
    // These bytes do not decode, so no config is returned.
    const auto config = APMPBMeasurementConfig::initWithBuffer(rt::Value::Bytes{0xff, 0xff, 0xff, 0xff});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(config);
    EXPECT_EQ(printed, "");
    bool said = false;
    for (const auto& line : *lines_) said = said || line.find("decoder failed") != std::string::npos;
    EXPECT_TRUE(said) << ::testing::PrintToString(*lines_);
}

}  // namespace
