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

#include "ProgramProcess.h"
#include "support/TestRuntime.h"

namespace {

using namespace programtest;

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

// A mistyped option must not quietly run on real hardware; a session the
// program does not know is named with the ones it accepts.
TEST(Program, AnUnknownOptionOrSessionPrintsTheUsageAndExitsWithTwo) {
    testsupport::TempHome home;
    struct Case {
        std::vector<std::string> arguments;
        const char* said;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--simulat"}, "unknown option --simulat"},
        {{"-x"}, "unknown option -x"},
        {{"--session=mir"}, "unknown session \"mir\" for --session; accepted: x11, wayland"},
        {{"--session", "mir"}, "unknown session \"mir\" for --session; accepted: x11, wayland"},
        {{"--session="}, "unknown session \"\" for --session; accepted: x11, wayland"},
        {{"--session"}, "--session needs a value: x11, wayland"},
        {{"--session", "x11", "--simulate", "--bogus"}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        Program program(c.arguments);
        ASSERT_TRUE(program.started());
        const int status = program.waitForExit();
        EXPECT_TRUE(exitedWith(status, 2)) << status << program.tail();
        EXPECT_NE(program.seen().find(std::string("stereovane: ") + c.said + "\n"), std::string::npos) << program.seen();
        EXPECT_NE(program.seen().find("usage: stereovane [--simulate | --simulate-glasses]"), std::string::npos)
            << program.seen();
        EXPECT_FALSE(std::filesystem::exists(sessionLog(home))) << "the program started";
    }
}

// The session is forced the same way with "=" or a space.
TEST(Program, TheSessionIsTakenWithAnEqualsSignOrASpace) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--simulate", "--session", "x11"}, {"--session=x11", "--simulate"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        testsupport::TempHome home;
        Program program(arguments, true);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.readUntil("launched (simulated devices)")) << program.tail();
        EXPECT_TRUE(exitedWith(program.stop(SIGTERM), 0)) << program.tail();
    }
}

// The version a package's scripts and users ask for, and the options; when
// standard output cannot take them (a full disk), that is an error, said.
TEST(Program, VersionAndHelpPrintAndExitWithZeroOrSayThatTheyCouldNot) {
    testsupport::TempHome home;
    struct Case {
        const char* option;
        const char* printed;  // the start of standard output
    };
    for (const Case& c : {Case{"--version", "Stereovane " STEREOVANE_VERSION "\n"},
                          Case{"--help", "usage: stereovane [--simulate | --simulate-glasses] [--session=x11|wayland] [--help] [--version]\n"}}) {
        SCOPED_TRACE(c.option);
        const std::string printed = c.printed;
        for (const bool fullDisk : {false, true}) {
            int out[2], err[2];
            ASSERT_EQ(pipe(out), 0);
            ASSERT_EQ(pipe(err), 0);
            const pid_t pid = fork();
            if (pid == 0) {
                dup2(fullDisk ? open("/dev/full", O_WRONLY) : out[1], STDOUT_FILENO);
                dup2(err[1], STDERR_FILENO);
                close(out[0]);
                close(err[0]);
                execl(STEREOVANE_BINARY, STEREOVANE_BINARY, c.option, static_cast<char*>(nullptr));
                _exit(127);
            }
            close(out[1]);
            close(err[1]);
            const auto readPipe = [](int fd) {
                std::string seen;
                char buffer[4096];
                for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) seen.append(buffer, std::size_t(n));
                close(fd);
                return seen;
            };
            const std::string seen = readPipe(out[0]);
            const std::string said = readPipe(err[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            if (fullDisk) {
                EXPECT_TRUE(exitedWith(status, 1)) << "to /dev/full: " << status;
                EXPECT_EQ(said, "stereovane: cannot write to standard output: No space left on device\n");
            } else {
                EXPECT_TRUE(exitedWith(status, 0)) << status;
                EXPECT_EQ(seen.substr(0, printed.size()), printed);
                EXPECT_EQ(said, "");
            }
        }
        EXPECT_FALSE(std::filesystem::exists(sessionLog(home))) << c.option << " started the program";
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

// A program killed outright leaves its lock and socket behind in the
// session's folder; they do not keep the next start from running, which
// then stops as cleanly as ever.
TEST(Program, TheLockOfAKilledProgramDoesNotStopTheNextStart) {
    testsupport::TempHome home;
    {
        Program killed({"--simulate"}, true);
        ASSERT_TRUE(killed.started());
        ASSERT_TRUE(killed.readUntil("launched")) << killed.tail();
        EXPECT_FALSE(exitedWith(killed.stop(SIGKILL), 0));
    }
    const auto folder = runtimeFolder(home) / "stereovane";
    EXPECT_TRUE(std::filesystem::exists(folder / "instance.lock"));
    EXPECT_TRUE(std::filesystem::exists(folder / "instance.socket"));

    Program next({"--simulate"}, true);
    ASSERT_TRUE(next.started());
    ASSERT_TRUE(next.readUntil("showLaunchView automatically.")) << next.tail();
    EXPECT_EQ(next.seen().find("already running"), std::string::npos) << next.tail();
    EXPECT_TRUE(exitedWith(next.stop(SIGTERM), 0)) << next.tail();
    expectCompleteSessionLog(home);
}

// Without a session folder the lock lives in the user's own folder under the
// temporary folder; one that others could write to is not used, and the
// program runs without the one-instance check, saying so.
TEST(Program, WithoutASessionFolderTheLockIsInAPrivateTemporaryFolderOrNotAtAll) {
    testsupport::TempHome home;
    const auto temporary = home.path() / "tmp";
    std::filesystem::create_directories(temporary);
    const auto folder = temporary / ("stereovane-" + std::to_string(getuid()));
    const Program::Environment noSessionFolder{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", temporary.string()}};
    {
        Program program({"--simulate"}, true, noSessionFolder);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(program.readUntil("launched")) << program.tail();
        EXPECT_TRUE(std::filesystem::exists(folder / "instance.lock"));
        EXPECT_TRUE(exitedWith(program.stop(SIGTERM), 0)) << program.tail();
    }
    std::filesystem::permissions(folder, std::filesystem::perms::group_all, std::filesystem::perm_options::add);
    Program program({"--simulate"}, true, noSessionFolder);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.readUntil("launched")) << program.tail();
    EXPECT_NE(program.seen().find("stereovane: " + folder.string() +
                                  " is not a folder of this user's alone; starting without checking for another "
                                  "Stereovane\n"),
              std::string::npos)
        << program.tail();
    EXPECT_TRUE(exitedWith(program.stop(SIGTERM), 0)) << program.tail();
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
