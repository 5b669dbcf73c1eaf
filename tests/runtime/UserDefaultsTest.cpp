#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "runtime/LocalFile.h"
#include "runtime/Paths.h"
#include "runtime/UserDefaults.h"
#include "support/TestRuntime.h"

namespace {

TEST(UserDefaults, ValueOfTheWrongTypeReadsAsAbsent) {
    rt::UserDefaults d("suite");
    d.set("flag", true);
    d.set("count", 3);
    d.set("name", "x");
    d.set("ratio", 0.5);
    EXPECT_EQ(d.boolean("flag"), true);
    EXPECT_FALSE(d.integer("flag"));
    EXPECT_FALSE(d.boolean("count"));
    EXPECT_EQ(d.integer("count"), 3);
    EXPECT_EQ(d.number("count"), 3.0);
    EXPECT_FALSE(d.string("count"));
    EXPECT_FALSE(d.integer("ratio"));
    EXPECT_EQ(d.string("name"), "x");
    EXPECT_FALSE(d.string("missing"));
    d.remove("name");
    EXPECT_FALSE(d.object("name"));

    d.registerDefaults({{"fallback", 7}});
    EXPECT_EQ(d.integer("fallback"), 7);
    d.set("fallback", 8);
    EXPECT_EQ(d.integer("fallback"), 8);
}

TEST(UserDefaults, SuitesPersistThroughAFileReplacedWhole) {
    testsupport::TempHome home;
    const auto file = home.path() / "prefs" / "suite.plist";
    {
        rt::UserDefaults d("suite", file);
        d.set("isExtendMode", false);
        d.set("ai3DOptionRaw", 2);
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path(), file) << "a temporary file was left behind";

    rt::UserDefaults again("suite", file);
    EXPECT_EQ(again.boolean("isExtendMode"), false);
    EXPECT_EQ(again.integer("ai3DOptionRaw"), 2);

}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int linesNaming(const std::string& text, const std::filesystem::path& p) {
    int n = 0;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.substr(at, end - at).find(p.string()) != std::string::npos) ++n;
    }
    return n;
}

// Whatever sits at the path, the suite opens at once, says once what was
// wrong and where, and starts from its defaults; nothing there is lost.
TEST(UserDefaults, ABadFileIsSaidOnceAndNothingOfItIsLost) {
    const std::string plist = rt::Value(rt::Value::Dictionary{{"isExtendMode", true}}).toPlistXML();
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* said;
        std::optional<std::string> corrupt;  // kept as <name>.corrupt
    };
    const Case cases[] = {
        {"directory", [](const auto& p) { std::filesystem::create_directories(p / "inside"); }, "not a regular file", {}},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"FIFO", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file", {}},
        {"garbage", [](const auto& p) { std::ofstream(p) << "garbage"; }, "not a valid property list", "garbage"},
        {"truncated", [&](const auto& p) { std::ofstream(p) << plist.substr(0, plist.size() / 2); },
         "not a valid property list", plist.substr(0, plist.size() / 2)},
        // What a power cut in the middle of an unsynced write leaves.
        {"empty", [](const auto& p) { std::ofstream{p}; }, "not a valid property list", ""},
        {"50 MB", [](const auto& p) { std::ofstream(p) << std::string(50u << 20, 'x'); }, "not a valid property list",
         std::string(50u << 20, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        const auto file = home.path() / "suite.plist";
        auto corrupt = file;
        corrupt += ".corrupt";
        std::ofstream(corrupt) << "an older bad file";
        c.make(file);

        testing::internal::CaptureStderr();
        {
            rt::UserDefaults d("suite", file);
            EXPECT_FALSE(d.object("isExtendMode"));
            d.set("ai3DOptionRaw", 2);
            EXPECT_EQ(d.integer("ai3DOptionRaw"), 2);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(linesNaming(said, file), 1) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.corrupt) {
            // The newest bad file only, beside a fresh file with the new value.
            EXPECT_TRUE(readFile(corrupt) == *c.corrupt) << "the bad file was not kept as it was";
            EXPECT_EQ(rt::UserDefaults("suite", file).integer("ai3DOptionRaw"), 2);
        } else {
            // In memory only: what was there is left as it was.
            EXPECT_EQ(readFile(corrupt), "an older bad file");
            EXPECT_FALSE(std::filesystem::is_regular_file(file));
        }
    }
}

// A folder that cannot take the file keeps the values in memory and says so
// once, however many writes fail.
TEST(UserDefaults, AFailedWriteIsSaidOnceWithTheFileAndTheReason) {
    testsupport::TempHome home;
    const auto file = home.path() / "prefs" / "suite.plist";
    testing::internal::CaptureStderr();
    rt::UserDefaults d("suite", file);
    std::ofstream(home.path() / "prefs") << "a file where the folder should be";
    d.set("a", 1);
    d.set("b", 2);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesNaming(said, file), 1) << said;
    EXPECT_NE(said.find("could not write"), std::string::npos) << said;
    EXPECT_NE(said.find("Not a directory"), std::string::npos) << said;
    EXPECT_EQ(d.integer("b"), 2);
}

mode_t modeOf(const std::filesystem::path& p) {
    struct stat info {};
    if (stat(p.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The settings say what the user did; nobody else may read them. New files
// and folders are private, and ones an older version left open are closed
// as soon as the suite opens them.
TEST(UserDefaults, FilesArePrivateAndOlderOpenOnesAreTightened) {
    testsupport::TempHome home;
    const auto fresh = home.path() / "new" / "deeper" / "suite.plist";
    rt::UserDefaults("suite", fresh).set("a", 1);
    EXPECT_EQ(modeOf(fresh), 0600u);
    EXPECT_EQ(modeOf(fresh.parent_path()), 0700u);
    EXPECT_EQ(modeOf(fresh.parent_path().parent_path()), 0700u);

    const auto old = home.path() / "old" / "suite.plist";
    std::filesystem::create_directories(old.parent_path());
    std::ofstream(old) << rt::Value(rt::Value::Dictionary{{"a", 1}}).toPlistXML();
    chmod(old.c_str(), 0644);
    chmod(old.parent_path().c_str(), 0755);
    rt::UserDefaults opened("suite", old);
    EXPECT_EQ(opened.integer("a"), 1);
    EXPECT_EQ(modeOf(old), 0600u);
    EXPECT_EQ(modeOf(old.parent_path()), 0700u);
}

// A process killed at any moment of a write leaves the old settings or the
// new ones, never an empty or half file: the child writes without pause and
// is killed after a seeded number of writes, in the middle of whichever
// write runs then.
TEST(UserDefaults, AKillDuringAWriteLeavesTheOldOrTheNewFile) {
    constexpr int kRuns = 8;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        testsupport::TempHome home;
        const auto file = home.path() / "prefs" / "suite.plist";
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            rt::UserDefaults d("suite", file);
            // Large enough that a write takes a while.
            const std::string filler(256 * 1024, 'f');
            d.set("filler", filler);
            for (long long i = 0;; ++i) {
                d.set("counter", i);
                if (i == 2 * run) (void)!write(ready[1], "x", 1);
            }
        }
        close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 60000), 1) << "the writer never got going";
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(ready[0]);

        const auto read = rt::localfile::read(file);
        ASSERT_EQ(read.status, rt::localfile::ReadResult::Status::Read);
        const auto value = rt::Value::fromPlist(rt::Value::Bytes(read.bytes.begin(), read.bytes.end()));
        ASSERT_TRUE(value && value->asDictionary()) << "a half-written settings file of " << read.bytes.size() << " bytes";
        EXPECT_GE(value->asDictionary()->at("counter").asInt().value_or(-1), 2 * run);
        // Nothing but the file itself and at most the temporary file of the
        // write that was cut short.
        int others = 0;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
            if (entry.path() != file) ++others;
        EXPECT_LE(others, 1);
    }
}

// A write goes through a temporary file nobody can guess or plant: a link
// left at a predictable name beside the settings is never written through.
TEST(LocalFile, AWriteNeverGoesThroughAPlantedLink) {
    testsupport::TempHome home;
    const auto file = home.path() / "prefs" / "suite.plist";
    std::filesystem::create_directories(file.parent_path());
    const auto victim = home.path() / "victim";
    std::ofstream(victim) << "precious";
    for (const std::string& suffix : {std::string(".tmp"), ".tmp." + std::to_string(getpid()), std::string(".new")}) {
        auto planted = file;
        planted += suffix;
        std::filesystem::create_symlink(victim, planted);
    }
    EXPECT_FALSE(rt::localfile::writeWhole(file, "new settings"));
    EXPECT_EQ(readFile(file), "new settings");
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(modeOf(file), 0600u);
}

// The safe way every reader opens a file: a tail of a long file, and a
// damaged file moved aside over an older one.
TEST(LocalFile, ReadsATailAndKeepsTheNewestDamagedFileAside) {
    testsupport::TempHome home;
    const auto file = home.path() / "log.txt";
    std::ofstream(file) << "0123456789";
    auto tail = rt::localfile::readTail(file, 4);
    EXPECT_EQ(tail.status, rt::localfile::ReadResult::Status::Read);
    EXPECT_EQ(tail.bytes, "6789");
    EXPECT_TRUE(tail.cut);
    auto whole = rt::localfile::readTail(file, 100);
    EXPECT_EQ(whole.bytes, "0123456789");
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(rt::localfile::readTail(home.path() / "absent", 4).status, rt::localfile::ReadResult::Status::Missing);
    ASSERT_EQ(mkfifo((home.path() / "fifo").c_str(), 0600), 0);
    const auto fifo = rt::localfile::readTail(home.path() / "fifo", 4);
    EXPECT_EQ(fifo.status, rt::localfile::ReadResult::Status::Failed);
    EXPECT_EQ(fifo.error, "not a regular file");

    std::ofstream(rt::localfile::keptAsidePath(file)) << "older";
    EXPECT_FALSE(rt::localfile::keepAside(file));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(readFile(rt::localfile::keptAsidePath(file)), "0123456789");
    EXPECT_TRUE(rt::localfile::keepAside(file)) << "nothing to keep aside is a failure";
}

TEST(UserDefaults, RuntimeKeepsOneObjectPerSuite) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createVirtual({.defaultsDirectory = home.path() / "defaults"});
    runtime->standardUserDefaults().set("k", 1);
    EXPECT_EQ(&runtime->standardUserDefaults(), &runtime->userDefaults(rt::Runtime::kStandardSuite));
    EXPECT_NE(&runtime->standardUserDefaults(), &runtime->userDefaults("other"));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "defaults" / (std::string(rt::Runtime::kStandardSuite) + ".plist")));
}

TEST(Paths, XdgVariablesAndTheirDefaults) {
    testsupport::TempHome home;
    EXPECT_EQ(rt::Paths::libraryDirectory(), home.path() / ".local/state");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(rt::Paths::stateHome(), home.path() / ".local/state");
    EXPECT_EQ(rt::Paths::applicationSupportDirectory(), home.path() / ".local/share");
    EXPECT_EQ(rt::Paths::preferencesDirectory(), home.path() / ".config/stereovane");
    unsetenv("HOME");
    EXPECT_FALSE(rt::Paths::libraryDirectory());
}

}  // namespace
