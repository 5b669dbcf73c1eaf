// Runs the real program the way a user does: started, stopped by a signal,
// given bad options and bad settings files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "support/TestRuntime.h"

namespace {

using Steady = std::chrono::steady_clock;

// Generous, for the ThreadSanitizer build on a busy machine: a program that
// has not got there by then hangs.
constexpr auto kProgramDeadline = std::chrono::seconds(180);

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path sessionLog(const testsupport::TempHome& home) {
    return home.path() / ".local/state/Logs/Stereovane/Stereovane.log";
}

std::filesystem::path settingsFile(const testsupport::TempHome& home) {
    return home.path() / ".config/stereovane/com.quorix.Stereovane.plist";
}

// The program as a child process, its standard error read through a pipe.
// Every wait is on the program's output or exit, up to a deadline.
class Program {
public:
    // withoutDisplay: the child runs with no display server variables at all.
    // environment: variables set (or, without a value, removed) for the child.
    using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
    explicit Program(std::vector<std::string> args, bool withoutDisplay = false, Environment environment = {},
                     std::string binary = STEREOVANE_BINARY) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDERR_FILENO);
            close(out[0]);
            if (withoutDisplay) {
                unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                unsetenv("QT_QPA_PLATFORM");
            }
            for (const auto& [name, value] : environment) {
                if (value) setenv(name.c_str(), value->c_str(), 1);
                else unsetenv(name.c_str());
            }
            std::vector<char*> argv{binary.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        err_ = out[0];
    }

    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) close(err_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& seen() const { return seen_; }
    // The end of what was seen, for failure messages.
    std::string tail() const { return seen_.substr(seen_.size() > 4000 ? seen_.size() - 4000 : 0); }

    // Reads until the text appears; false if the pipe closes or the deadline
    // passes first.
    bool readUntil(const std::string& text, Steady::time_point deadline = Steady::now() + kProgramDeadline) {
        while (seen_.find(text) == std::string::npos) {
            if (!readSome(deadline)) return false;
        }
        return true;
    }

    // Reads whatever the program writes for the given real time: the moment
    // a user chooses to stop it.
    void readFor(std::chrono::milliseconds span) {
        const auto until = Steady::now() + span;
        while (Steady::now() < until && readSome(until)) {
        }
    }

    // Sends the signal, reads on to the end (so the program never blocks on
    // a full pipe while stopping) and answers the wait status; -1 when the
    // program did not end by the deadline.
    int stop(int signal) {
        kill(pid_, signal);
        return waitForExit();
    }

    int waitForExit() {
        const auto deadline = Steady::now() + kProgramDeadline;
        while (readSome(deadline)) {
        }
        if (Steady::now() >= deadline) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);  // standard error closed: the process is ending
        exited_ = true;
        return status;
    }

private:
    bool readSome(Steady::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) return false;
        pollfd p{err_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(err_, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int err_ = -1;
    bool exited_ = false;
    std::string seen_;
};

bool exitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

void expectCompleteSessionLog(const testsupport::TempHome& home) {
    const std::string log = readAll(sessionLog(home));
    EXPECT_EQ(log.rfind("\n\n[QXLog Session Start: ", 0), 0u) << log;
    EXPECT_NE(log.find("] Stereovane "), std::string::npos);
    EXPECT_NE(log.rfind("\n[QXLog Session End: "), std::string::npos) << log;
    EXPECT_EQ(log.size() >= 3 ? log.substr(log.size() - 3) : log, "]\n\n");
}

TEST(Program, StopWithSigtermWritesTheSessionBatch) {
    testsupport::TempHome home;
    Program program({"--simulate"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.readUntil("launched")) << program.tail();
    const int status = program.stop(SIGTERM);
    EXPECT_TRUE(exitedWith(status, 0)) << status << program.tail();
    expectCompleteSessionLog(home);
}

// Without any display server: the program says it runs without a visible
// window, the launch window reaches the launch-mode screen on the simulated
// glasses, and a stop switches the glasses back to 2D before the program
// ends cleanly.
TEST(Program, WithoutAnyDisplayServerTheLaunchModeScreenShowsAndAStopSwitchesTo2D) {
    testsupport::TempHome home;
    Program program({"--simulate"}, true);
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(program.readUntil("showLaunchView automatically.")) << program.tail();
    const int status = program.stop(SIGTERM);
    const std::string& seen = program.seen();
    EXPECT_TRUE(exitedWith(status, 0)) << program.tail();
    EXPECT_NE(seen.find("no X display"), std::string::npos);
    const auto terminating = seen.find("applicationWillTerminate(_:)");
    ASSERT_NE(terminating, std::string::npos) << program.tail();
    EXPECT_NE(seen.find("setDisplayMode2D() outgoing message sent.", terminating), std::string::npos) << program.tail();
}

// A mistyped option must not quietly run on real hardware.
TEST(Program, AnUnknownOptionPrintsTheUsageAndExitsWithTwo) {
    testsupport::TempHome home;
    for (const char* option : {"--bogus", "--simulat", "-x", "--session=mir", "--session"}) {
        Program program({option});
        ASSERT_TRUE(program.started());
        const int status = program.waitForExit();
        EXPECT_TRUE(exitedWith(status, 2)) << option << ": " << status << program.tail();
        EXPECT_NE(program.seen().find(option), std::string::npos) << program.seen();
        EXPECT_NE(program.seen().find("usage: stereovane [--simulate | --simulate-glasses]"), std::string::npos)
            << program.seen();
        EXPECT_FALSE(std::filesystem::exists(sessionLog(home))) << option << " started the program";
    }
}

// The version a package's scripts and users ask for, and the options.
TEST(Program, VersionAndHelpPrintAndExitWithZero) {
    testsupport::TempHome home;
    struct Case {
        const char* option;
        const char* printed;  // the start of standard output
    };
    for (const Case& c : {Case{"--version", "Stereovane " STEREOVANE_VERSION "\n"},
                          Case{"--help", "usage: stereovane [--simulate | --simulate-glasses] [--session=x11|wayland] [--help] [--version]\n"}}) {
        const char* option = c.option;
        const std::string printed = c.printed;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execl(STEREOVANE_BINARY, STEREOVANE_BINARY, option, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string seen;
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, std::size_t(n));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(exitedWith(status, 0)) << option << ": " << status;
        EXPECT_EQ(seen.substr(0, printed.size()), printed) << option;
        EXPECT_FALSE(std::filesystem::exists(sessionLog(home))) << option << " started the program";
    }
}

// The resources are found only where they are named or installed: beside
// the program as an installed tree has them (the variable unset), or in the
// folder STEREOVANE_RESOURCES names, with no fallback to any other copy.
TEST(Program, ResourcesAreFoundRelativeToTheProgramOrWhereTheVariableSays) {
    testsupport::TempHome home;
    const auto tree = home.path() / "prefix";
    std::filesystem::create_directories(tree / "bin");
    std::filesystem::create_directories(tree / "share/stereovane");
    std::filesystem::copy_file(STEREOVANE_BINARY, tree / "bin/stereovane");
    const char* sourceResources = std::getenv("STEREOVANE_RESOURCES");
    ASSERT_NE(sourceResources, nullptr);
    std::filesystem::create_directory_symlink(sourceResources, tree / "share/stereovane/resources");
    const auto empty = home.path() / "no-resources";
    std::filesystem::create_directories(empty);

    {
        SCOPED_TRACE("installed tree");
        Program program({"--simulate"}, true, {{"STEREOVANE_RESOURCES", std::nullopt}}, (tree / "bin/stereovane").string());
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.readUntil("showLaunchView automatically.")) << program.tail();
        EXPECT_TRUE(exitedWith(program.stop(SIGTERM), 0)) << program.tail();
    }
    {
        SCOPED_TRACE("a folder without the resources");
        Program program({"--simulate"}, true, {{"STEREOVANE_RESOURCES", empty.string()}}, (tree / "bin/stereovane").string());
        ASSERT_TRUE(program.started());
        EXPECT_TRUE(exitedWith(program.waitForExit(), 1)) << program.tail();
        EXPECT_NE(program.seen().find("The resource DepthAnythingV2float16.onnx is missing"), std::string::npos)
            << program.tail();
    }
}

// Started and stopped by SIGINT at seeded random moments, from just after
// launch to a running conversion: every exit is clean, with the session log's
// end line. Seed n reproduces one run.
constexpr unsigned kStartStopSeed = 20261212;
constexpr int kStartStopRuns = 30;
// The latest stop moment after launch, covering the glasses' switch to 3D and
// the pipeline's first seconds.
constexpr int kLatestStopMilliseconds = 3000;

class ProgramStartStop : public ::testing::TestWithParam<int> {};

TEST_P(ProgramStartStop, SigintAtARandomMomentEndsCleanlyWithTheSessionLog) {
    const unsigned seed = kStartStopSeed + static_cast<unsigned>(GetParam());
    std::mt19937 random(seed);
    const auto stopAfter = std::chrono::milliseconds(random() % kLatestStopMilliseconds);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", SIGINT " + std::to_string(stopAfter.count()) + " ms after launch");

    testsupport::TempHome home;
    Program program({"--simulate"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.readUntil("launched")) << program.tail();
    program.readFor(stopAfter);
    const int status = program.stop(SIGINT);
    ASSERT_TRUE(exitedWith(status, 0)) << "wait status " << status << "\n" << program.tail();
    expectCompleteSessionLog(home);
}

INSTANTIATE_TEST_SUITE_P(Seeded, ProgramStartStop, ::testing::Range(0, kStartStopRuns));

// Whatever sits at a path the program reads at start (its settings, the
// SDK's persisted configuration, the SDK's database), the program starts,
// says in one line what was wrong and where, keeps the user's data (a
// damaged file as <name>.corrupt, anything else left as it was) and stops
// cleanly on SIGTERM. Each place and kind is a case of its own: every one
// starts the program, and the cases spread over CTest's jobs.
struct BadFileKind {
    const char* name;
    // The bytes written, or none for what is not a file.
    std::optional<std::string> bytes;
    const char* said;  // for the settings file; the SDK says it in its own words
};

const std::string& goodSettingsPlist() {
    static const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>isExtendMode</key>\n\t<true/>\n</dict>\n</plist>\n";
    return plist;
}

const std::vector<BadFileKind>& badFileKinds() {
    static const std::vector<BadFileKind> kinds = {
        {"directory", std::nullopt, "not a regular file"},
        {"FIFO", std::nullopt, "not a regular file"},
        {"garbage", std::string("\x01\x02 not a property list \xff"), "not a valid property list"},
        {"truncated", goodSettingsPlist().substr(0, goodSettingsPlist().size() / 2), "not a valid property list"},
        {"empty", std::string(), "not a valid property list"},
        {"50 MB", std::string(50u << 20, 'x'), "not a valid property list"},
    };
    return kinds;
}

struct BadFilePlace {
    const char* name;
    std::filesystem::path (*path)(const testsupport::TempHome&);
    std::vector<std::string> kinds;  // all when empty
};

const std::vector<BadFilePlace>& badFilePlaces() {
    static const std::vector<BadFilePlace> places = {
        {"settings", settingsFile, {}},
        {"SDK configuration",
         [](const testsupport::TempHome& home) {
             return home.path() / ".local/share/Rureri/Measurement/com.rureri.analytics.measurement.plist";
         },
         {}},
        // An empty file is a sound, empty database; a folder or a FIFO is
        // not the SDK's to judge.
        {"SDK database",
         [](const testsupport::TempHome& home) {
             return home.path() / ".local/share/Rureri/Measurement/rureri-analytics.sql";
         },
         {"garbage", "50 MB"}},
    };
    return places;
}

struct BadFile {
    const BadFilePlace* place;
    const BadFileKind* kind;
};

// How a case reads in the test list and in CTest.
void PrintTo(const BadFile& file, std::ostream* out) { *out << file.place->name << ", " << file.kind->name; }

std::vector<BadFile> badFiles() {
    std::vector<BadFile> cases;
    for (const auto& place : badFilePlaces()) {
        for (const auto& kind : badFileKinds()) {
            if (place.kinds.empty() ||
                std::find(place.kinds.begin(), place.kinds.end(), kind.name) != place.kinds.end()) {
                cases.push_back({&place, &kind});
            }
        }
    }
    return cases;
}

std::string badFileCaseName(const ::testing::TestParamInfo<BadFile>& info) {
    std::string name = std::string(info.param.place->name) + "_" + info.param.kind->name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class ProgramBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(ProgramBadFile, AnythingButAGoodFileAtAPathItReadsIsSaidOnceAndTheProgramRuns) {
    const BadFilePlace& place = *GetParam().place;
    const BadFileKind& kind = *GetParam().kind;
    testsupport::TempHome home;
    const auto file = place.path(home);
    std::filesystem::create_directories(file.parent_path());
    if (kind.bytes) {
        std::ofstream(file, std::ios::binary) << *kind.bytes;
    } else if (std::string(kind.name) == "directory") {
        std::filesystem::create_directories(file);
    } else {
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    }

    Program program({"--simulate"}, true);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.readUntil("showLaunchView automatically.")) << program.tail();
    const int status = program.stop(SIGTERM);
    EXPECT_TRUE(exitedWith(status, 0)) << status << program.tail();

    int lines = 0;
    std::string line;
    for (std::size_t at = 0, end; at < program.seen().size(); at = end + 1) {
        end = program.seen().find('\n', at);
        if (end == std::string::npos) end = program.seen().size();
        const std::string l = program.seen().substr(at, end - at);
        if (l.find(file.string()) != std::string::npos) {
            ++lines;
            line = l;
        }
    }
    EXPECT_EQ(lines, 1) << program.tail();
    if (std::string(place.name) == "settings") {
        EXPECT_NE(line.find(kind.said), std::string::npos) << line;
    }
    if (kind.bytes) {
        auto corrupt = file;
        corrupt += ".corrupt";
        EXPECT_TRUE(readAll(corrupt) == *kind.bytes) << "the damaged file was not kept as it was";
        EXPECT_NE(line.find(corrupt.string()), std::string::npos) << line;
    } else {
        EXPECT_FALSE(std::filesystem::is_regular_file(file)) << "what was there was replaced";
    }
    expectCompleteSessionLog(home);
}

INSTANTIATE_TEST_SUITE_P(AtEveryPlace, ProgramBadFile, ::testing::ValuesIn(badFiles()), badFileCaseName);

mode_t modeOf(const std::filesystem::path& p) {
    struct stat info {};
    return stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// What the program writes is the user's alone: the settings, the SDK's
// configuration and databases (with their journals) and the session log,
// which holds the glasses' serial number, are 0600 and the program's own
// folders 0700, also when an older version left them open.
TEST(Program, ItsFilesAndFoldersArePrivate) {
    testsupport::TempHome home;
    const auto measurement = home.path() / ".local/share/Rureri/Measurement";
    // Left open by an older version.
    std::filesystem::create_directories(measurement);
    chmod(measurement.c_str(), 0755);
    {
        Program program({"--simulate"}, true);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.readUntil("Did get QXGlass info: glassVersion is")) << program.tail();
        const int status = program.stop(SIGTERM);
        ASSERT_TRUE(exitedWith(status, 0)) << status << program.tail();
    }
    const std::filesystem::path folders[] = {measurement, sessionLog(home).parent_path(),
                                             settingsFile(home).parent_path()};
    for (const auto& folder : folders) EXPECT_EQ(modeOf(folder), 0700u) << folder;
    std::vector<std::filesystem::path> files = {sessionLog(home), settingsFile(home)};
    for (const auto& entry : std::filesystem::directory_iterator(measurement)) files.push_back(entry.path());
    for (const auto& file : files) {
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
        EXPECT_EQ(modeOf(file), 0600u) << file;
    }
    EXPECT_TRUE(std::filesystem::exists(measurement / "rureri-analytics.sql"));
}

// The blocked-signal mask of a process, from /proc.
std::uint64_t blockedSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Closing the terminal (SIGHUP) and SIGQUIT end the program as SIGTERM does:
// the glasses go back to 2D and the session log gets its end line.
TEST(Program, EveryStopSignalSwitchesBackTo2DAndEndsCleanly) {
    for (const int signal : kStopSignals) {
        SCOPED_TRACE(strsignal(signal));
        testsupport::TempHome home;
        Program program({"--simulate"}, true);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.readUntil("showLaunchView automatically.")) << program.tail();
        const int status = program.stop(signal);
        EXPECT_TRUE(exitedWith(status, 0)) << status << program.tail();
        const std::string& seen = program.seen();
        const auto terminating = seen.find("applicationWillTerminate(_:)");
        ASSERT_NE(terminating, std::string::npos) << program.tail();
        EXPECT_NE(seen.find("setDisplayMode2D() outgoing message sent.", terminating), std::string::npos)
            << program.tail();
        expectCompleteSessionLog(home);
    }
}

// The stop signals are blocked first thing, before the program's own start
// (Qt, the runtime, the backends): one sent at the first moment they are,
// long before the program is up, still ends it cleanly.
TEST(Program, AStopSignalInTheFirstMomentsEndsItCleanly) {
    std::uint64_t all = 0;
    for (const int signal : kStopSignals) all |= 1ull << (signal - 1);
    for (const int signal : kStopSignals) {
        SCOPED_TRACE(strsignal(signal));
        testsupport::TempHome home;
        Program program({"--simulate"}, true);
        ASSERT_TRUE(program.started());
        const auto deadline = Steady::now() + kProgramDeadline;
        while ((blockedSignals(program.pid()) & all) != all && Steady::now() < deadline) {
        }
        ASSERT_EQ(blockedSignals(program.pid()) & all, all) << "the stop signals were never blocked";
        EXPECT_EQ(program.seen().find("launched"), std::string::npos);
        const int status = program.stop(signal);
        EXPECT_TRUE(exitedWith(status, 0)) << status << program.tail();
    }
}

// The names of the SDK's stored raw events (and of the bundles' queue rows,
// once the upload work takes them), read by python's sqlite3 module: an
// implementation of SQLite's file format independent of the program's.
std::vector<std::string> storedAnalyticsEvents(const std::filesystem::path& database, std::string* error) {
    const std::string script =
        "import sqlite3, sys\n"
        "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
        "for (name,) in db.execute('SELECT name FROM raw_events ORDER BY rowid'): print(name)\n"
        "print('queue rows:', db.execute('SELECT COUNT(*) FROM queue').fetchone()[0])\n";
    const std::filesystem::path scriptFile = database.parent_path() / "read-events.py";
    std::ofstream(scriptFile) << script;
    const std::string command = "python3 '" + scriptFile.string() + "' '" + database.string() + "' 2>&1";
    std::vector<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        names.push_back(text);
    }
    const int status = pclose(pipe);
    if (status != 0 && error) {
        *error = "python3 failed:";
        for (const auto& n : names) *error += "\n" + n;
    }
    return names;
}

// The program on the simulated glasses stores the application's start-up
// events and the glasses' events in the SDK's database under the XDG data
// folder; they are there once it has stopped.
TEST(Program, AnalyticsEventsReachTheSDKDatabase) {
    testsupport::TempHome home;
    Program program({"--simulate"}, true);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.readUntil("Did get QXGlass info: glassVersion is")) << program.tail();
    const int status = program.stop(SIGTERM);
    ASSERT_TRUE(exitedWith(status, 0)) << status << program.tail();

    const auto database = home.path() / ".local/share/Rureri/Measurement/rureri-analytics.sql";
    ASSERT_TRUE(std::filesystem::exists(database)) << program.tail();
    std::string error;
    const auto rows = storedAnalyticsEvents(database, &error);
    ASSERT_TRUE(error.empty()) << error;
    const auto has = [&](const std::string& name) { return std::find(rows.begin(), rows.end(), name) != rows.end(); };
    for (const char* name : {"OSVersion", "Architecture", "DeviceModel", "UsageMinutes", "GlassFWVersion"})
        EXPECT_TRUE(has(name)) << name << " is not stored; rows:\n" << ::testing::PrintToString(rows);
    // Start-up events in the order the application logged them.
    const auto at = [&](const char* name) { return std::find(rows.begin(), rows.end(), name) - rows.begin(); };
    EXPECT_LT(at("OSVersion"), at("Architecture"));
    EXPECT_LT(at("Architecture"), at("DeviceModel"));
    EXPECT_LT(at("DeviceModel"), at("UsageMinutes"));
}

}  // namespace
