#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/sim/SystemInfoSimulated.h"
#include "platform/sim/SystemLogRecorder.h"
#include "runtime/Application.h"
#include "services/QXLogger.h"
#include "ServicesFixture.h"

namespace {

using testsupport::ServicesTest;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class QXLoggerTest : public ServicesTest {
protected:
    QXLoggerTest() {
        // A fixed moment and zone make the file's time stamps exact.
        setenv("TZ", "UTC", 1);
        tzset();
        runtime().virtualClock().setWallTime(1735732800.0);  // 2025-01-01 12:00:00 UTC
    }
    std::filesystem::path logFile() const { return home_.path() / ".local/state/Logs/Stereovane/Stereovane.log"; }
    void resignActive() {
        runtime().notificationCenter().post(rt::app::kWillResignActive);
        drain();
    }
    std::string readBack() {
        std::optional<std::string> text;
        QXLogger::readLogContent([&](std::string t) { text = std::move(t); });
        drain();
        EXPECT_TRUE(text.has_value()) << "the completion was not called";
        return text.value_or("<not called>");
    }
};

TEST_F(QXLoggerTest, LinesReachTheSinksTheirTypeAllows) {
    QXLogger::log(OSLogType::Debug, "quiet");
    OTALogger::log(OSLogType::Info, "MCU: startUpdate()");
    AILogger::log(OSLogType::Error, "depth failed");
    drain();

    const auto entries = systemLog->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].second, "quiet");
    EXPECT_EQ(entries[1].second, "[OTALogger] - MCU: startUpdate()");
    EXPECT_EQ(entries[2].second, "[AILogger] - depth failed");
    EXPECT_EQ(crashReporter->lines(), (std::vector<std::string>{"MCU: startUpdate()", "depth failed"}));

    const auto& logs = QXLogger::shared()->logs();
    ASSERT_EQ(logs.size(), 9u);  // seven banner lines, then the two lines
    EXPECT_EQ(logs[0], "\n\n[QXLog Session Start: 2025-01-01 12:00:00]");
    EXPECT_EQ(logs[1], "[macOS Device Info]: device model is Mac14,2, device name is MacBook Air (M2, 2022)");
    EXPECT_EQ(logs[2], "[macOS Device Info]: macOS system version is 14.2.1");
    EXPECT_EQ(logs[3].rfind("[macOS Device Info]: app version is ", 0), 0u);
    EXPECT_EQ(logs[4].rfind("[macOS Device Info]: git version is ", 0), 0u);
    EXPECT_EQ(logs[5], "[macOS Device Info]: build type is release");
    EXPECT_EQ(logs[6], "[macOS Device Info]: architecture is arm64");
    EXPECT_EQ(logs[7], "[QXLogLevel Info, 2025-01-01 12:00:00] MCU: startUpdate()");
    EXPECT_EQ(logs[8], "[QXLogLevel Error, 2025-01-01 12:00:00] depth failed");
}

// The program's world hands the logger its own services: from then on lines
// go there, not to the ones found when the runtime logged its first line;
// a line for the system log alone reaches nothing else.
TEST_F(QXLoggerTest, TheWorldsServicesTakeOverAndASystemLogLineGoesThereAlone) {
    QXLogger::log(OSLogType::Info, "found");
    auto worldLog = std::make_shared<platform::SystemLogRecorder>();
    auto worldCrashes = std::make_shared<platform::CrashReporterRecorder>();
    auto worldInfo = std::make_shared<platform::SimulatedSystemInfo>();
    QXLogger::setServices({worldLog, worldCrashes, worldInfo});
    AILogger::log(OSLogType::Error, "handed over");
    QXLogger::writeToSystemLog(OSLogType::Default, "Display found - id: 1");
    drain();

    using Entries = std::vector<std::pair<OSLogType, std::string>>;
    EXPECT_EQ(systemLog->entries(), (Entries{{OSLogType::Info, "found"}}));
    EXPECT_EQ(crashReporter->lines(), std::vector<std::string>{"found"});
    EXPECT_EQ(worldLog->entries(), (Entries{{OSLogType::Error, "[AILogger] - handed over"},
                                            {OSLogType::Default, "Display found - id: 1"}}));
    EXPECT_EQ(worldCrashes->lines(), std::vector<std::string>{"handed over"});
    // One session file batch holds both lines, the system-log line not.
    const auto& logs = QXLogger::shared()->logs();
    ASSERT_EQ(logs.size(), 9u);  // the banner and the two lines
    EXPECT_EQ(logs[7], "[QXLogLevel Info, 2025-01-01 12:00:00] found");
    EXPECT_EQ(logs[8], "[QXLogLevel Error, 2025-01-01 12:00:00] handed over");
}

// A line logged in a runtime before its world has installed a system log
// (an early line) is written to standard error and nothing else, and does
// not keep the world's services from taking over later.
TEST_F(QXLoggerTest, ALineBeforeTheWorldGoesToStandardErrorUntilTheWorldHandsItsServicesOver) {
    auto early = rt::Runtime::createVirtual();
    testing::internal::CaptureStderr();
    OTALogger::log(OSLogType::Info, "early");
    QXLogger::writeToSystemLog(OSLogType::Default, "plain");
    early->runUntilIdle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[OTALogger] - early\nplain\n");
    EXPECT_TRUE(QXLogger::shared()->logs().empty());

    QXLogger::setServices({systemLog, crashReporter, systemInfo});
    QXLogger::log(OSLogType::Info, "later");
    early->runUntilIdle();
    EXPECT_EQ(systemLog->entries(), (std::vector<std::pair<OSLogType, std::string>>{{OSLogType::Info, "later"}}));
    ASSERT_EQ(QXLogger::shared()->logs().size(), 8u);  // the banner and the line
    EXPECT_EQ(QXLogger::shared()->logs()[1],
              "[macOS Device Info]: device model is Mac14,2, device name is MacBook Air (M2, 2022)");
    early.reset();
}

TEST_F(QXLoggerTest, EachResignActiveWritesABatchWithItsOwnBanner) {
    QXLogger::log(OSLogType::Info, "first");
    drain();
    resignActive();
    advance(61);
    QXLogger::log(OSLogType::Fault, "second");
    drain();
    resignActive();

    const std::string file = readFile(logFile());
    EXPECT_EQ(file.rfind("\n\n[QXLog Session Start: 2025-01-01 12:00:00]\n[macOS Device Info]: device model is ", 0), 0u);
    EXPECT_NE(file.find("\n[QXLogLevel Info, 2025-01-01 12:00:00] first\n[QXLog Session End: 2025-01-01 12:00:00]\n\n"
                        "\n\n[QXLog Session Start: 2025-01-01 12:01:01]\n"),
              std::string::npos);
    EXPECT_NE(file.find("[QXLogLevel Fault, 2025-01-01 12:01:01] second\n[QXLog Session End: 2025-01-01 12:01:01]\n\n"),
              std::string::npos);
    EXPECT_EQ(file.size() - file.rfind("[QXLog Session End"), std::string("[QXLog Session End: 2025-01-01 12:01:01]\n\n").size());
    EXPECT_TRUE(QXLogger::shared()->logs().empty());
}

TEST_F(QXLoggerTest, WithoutALibraryFolderTheLinesWaitForTheNextFlush) {
    unsetenv("XDG_STATE_HOME");
    unsetenv("HOME");
    QXLogger::log(OSLogType::Info, "kept");
    drain();
    resignActive();
    ASSERT_EQ(QXLogger::shared()->logs().size(), 9u);  // banner, line and end line
    EXPECT_EQ(QXLogger::shared()->logs().back(), "[QXLog Session End: 2025-01-01 12:00:00]\n\n");
    EXPECT_EQ(readBack(), "");

    setenv("HOME", home_.path().c_str(), 1);
    resignActive();
    const std::string file = readFile(logFile());
    EXPECT_NE(file.find("] kept\n[QXLog Session End: 2025-01-01 12:00:00]\n\n\n[QXLog Session End"), std::string::npos);
}

// The batch is dropped and the program runs on, but the user hears once
// which file could not be written and why.
TEST_F(QXLoggerTest, AFailedWriteIsSaidOnceOnStandardError) {
    std::filesystem::create_directories(logFile().parent_path().parent_path());
    std::ofstream(logFile().parent_path()) << "a file where the folder should be";
    testing::internal::CaptureStderr();
    for (const char* line : {"first", "second"}) {
        QXLogger::log(OSLogType::Info, line);
        drain();
        resignActive();
        drain();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("could not write " + logFile().string() + ": "), said.rfind("could not write ")) << said;
    EXPECT_NE(said.find("could not write " + logFile().string()), std::string::npos) << said;
}

TEST_F(QXLoggerTest, WillTerminateFlushesToo) {
    QXLogger::log(OSLogType::Info, "bye");
    drain();
    runtime().notificationCenter().post(rt::app::kWillTerminate);
    drain();
    EXPECT_NE(readFile(logFile()).find("] bye\n[QXLog Session End: "), std::string::npos);
}

TEST_F(QXLoggerTest, ReadBackTakesAtMostTheLastMillionBytes) {
    EXPECT_EQ(readBack(), "") << "no file: empty text, but the completion runs";

    std::filesystem::create_directories(logFile().parent_path());
    std::string body(1000000, 'a');
    body[0] = 'X';
    std::ofstream(logFile(), std::ios::binary) << body;
    EXPECT_EQ(readBack(), body) << "exactly a million bytes are read whole";

    std::ofstream(logFile(), std::ios::binary) << "X" + body;
    const std::string tail = readBack();
    EXPECT_EQ(tail.size(), 1000000u);
    EXPECT_EQ(tail, body) << "a 1,000,001-byte file is read from offset 1";
}

TEST_F(QXLoggerTest, ReadBackSurvivesACutCharacterAndBadBytes) {
    std::filesystem::create_directories(logFile().parent_path());
    // "é" is two bytes; the cut at offset 1 falls between them.
    std::string body = "\xC3\xA9" + std::string(999999, 'b');
    std::ofstream(logFile(), std::ios::binary) << body;
    const std::string tail = readBack();
    EXPECT_EQ(tail, std::string(999999, 'b'));

    std::ofstream(logFile(), std::ios::binary | std::ios::trunc) << "ok \xFF\xFE end";
    EXPECT_EQ(readBack(), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

}  // namespace

namespace {

// The feedback form reads the log back the safe way: whatever took the
// log's place answers an empty text at once (a FIFO would otherwise wait for
// a writer for ever), and the log and its folder are the user's alone.
TEST_F(QXLoggerTest, ReadBackOfSomethingThatIsNotTheLogAnswersEmptyAtOnce) {
    std::filesystem::create_directories(logFile().parent_path());
    ASSERT_EQ(mkfifo(logFile().c_str(), 0600), 0);
    EXPECT_EQ(readBack(), "");
    std::filesystem::remove(logFile());
    std::filesystem::create_directories(logFile() / "inside");
    EXPECT_EQ(readBack(), "");
    std::filesystem::remove_all(logFile());

    QXLogger::log(OSLogType::Info, "serial number inside");
    drain();
    runtime().notificationCenter().post(rt::app::kWillTerminate);
    drain();
    struct stat info {};
    ASSERT_EQ(stat(logFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(logFile().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

}  // namespace

namespace {

// Workers log while the program's world hands the logger its services on the
// main thread: every line reaches one of the two system logs exactly once.
TEST(QXLoggerRealWorldTest, LinesFromWorkersWhileTheWorldHandsItsServicesOver) {
    constexpr int kLines = 200;
    constexpr double kGuardSeconds = 30.0;  // ends the loop should a block never run
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal();
    testsupport::TestWorld world;
    auto first = std::make_shared<platform::SystemLogRecorder>();
    auto second = std::make_shared<platform::SystemLogRecorder>();
    auto crashes = std::make_shared<platform::CrashReporterRecorder>();
    auto info = std::make_shared<platform::SimulatedSystemInfo>();
    QXLogger::setServices({first, crashes, info});

    int logged = 0;
    runtime->main().async([&] {
        for (int i = 0; i < kLines; ++i) {
            runtime->global().async([&, i] {
                QXLogger::log(OSLogType::Info, "line " + std::to_string(i));
                runtime->main().async([&] {
                    if (++logged == kLines) runtime->stopMainLoop();
                });
            });
        }
        QXLogger::setServices({second, crashes, info});
    });
    runtime->main().asyncAfter(kGuardSeconds, [&] { runtime->stopMainLoop(); });
    runtime->runMainLoop();

    EXPECT_EQ(logged, kLines);
    std::vector<int> seen(kLines, 0);
    for (const auto& log : {first, second})
        for (const auto& [type, line] : log->entries()) ++seen.at(std::stoi(line.substr(5)));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kLines);
    EXPECT_EQ(crashes->lines().size(), std::size_t(kLines));
}

}  // namespace
