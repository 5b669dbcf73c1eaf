// The SDK's persisted state: the property-list store written about a second
// after a burst of changes (on the virtual clock), the typed properties, and
// a writer killed in the middle of a write.

#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "analytics/storage/StorageTestSupport.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/configuration/APMPersistedConfig.h"

namespace {

using storagetest::StorageTest;

constexpr const char* kSuite = "com.example.persisted";

class APMPersistedConfigTest : public StorageTest {
protected:
    std::string plist() const { return *APMMeasurementPlistPath(kSuite); }
    // The file's inode: every write puts a new file in place.
    ino_t inode() const {
        struct stat info {};
        return ::stat(plist().c_str(), &info) == 0 ? info.st_ino : 0;
    }
    void writeFile(const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(plist()).parent_path());
        std::ofstream out(plist(), std::ios::binary);
        out << bytes;
    }
    // The file as Python's plistlib reads it, as JSON.
    std::string readByPython() const {
        const std::string command =
            "python3 -c \"import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], 'rb')), "
            "sort_keys=True))\" '" + plist() + "' 2>&1";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[1024];
            while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
            pclose(pipe);
        }
        return output;
    }
    bool loggedCode(const std::string& code) const {
        for (const auto& line : *lines_) {
            if (line.find(code) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(APMPersistedConfigTest, ABurstOfChangesIsWrittenOnceAfterASecond) {
    auto config = APMPersistedConfig::initWithSuiteName(kSuite);
    ASSERT_TRUE(config);
    config->setSessionNumber(5);
    config->setSessionNumber(5);
    config->setLastBackoffTimestamp(12.5);
    advance(0.9);
    EXPECT_EQ(inode(), 0u);
    advance(0.2);
    const ino_t first = inode();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(readByPython(),
              "{\"/rureri/measurement/last_backoff\": 12.5, \"/rureri/measurement/session_number\": 5}\n");

    // The value it already has writes nothing.
    config->setSessionNumber(5);
    advance(5);
    EXPECT_EQ(inode(), first);
    config->setSessionNumber(6);
    advance(1.1);
    EXPECT_NE(inode(), first);
    EXPECT_EQ(APMPersistedConfig::initWithSuiteName(kSuite)->sessionNumber(), 6);
}

TEST_F(APMPersistedConfigTest, TypedPropertiesAnswerAbsentForAnotherType) {
    auto config = APMPersistedConfig::initWithSuiteName(kSuite);
    config->store()->setObject(rt::Value("five"), "/rureri/measurement/session_number");
    EXPECT_EQ(config->sessionNumber(), 0);
    config->store()->setObject(rt::Value(7), "/rureri/measurement/app_instance_id");
    EXPECT_FALSE(config->appInstanceID());
    config->setAppInstanceID("abc");
    EXPECT_EQ(config->appInstanceID(), "abc");

    // Only a number is taken as the search-ad value.
    config->setSearchAdCampaignValue(rt::Value("yes"));
    EXPECT_FALSE(config->searchAdCampaignValue());
    config->setSearchAdCampaignValue(rt::Value(true));
    EXPECT_EQ(config->searchAdCampaignValue(), rt::Value(true));

    config->setShouldSetLastAdvertisingIDResetUserProperty(true);
    EXPECT_EQ(config->store()->objectForKey("/rureri/measurement/set_last_advertising_id_reset"), rt::Value(1));
    EXPECT_TRUE(config->shouldSetLastAdvertisingIDResetUserProperty());

    // Drawn once, in [0, 86400), then kept.
    const double offset = config->midnightOffset();
    EXPECT_GE(offset, 0);
    EXPECT_LT(offset, 86400);
    EXPECT_EQ(config->midnightOffset(), offset);
    advance(2);
    EXPECT_EQ(APMPersistedConfig::initWithSuiteName(kSuite)->midnightOffset(), offset);

    EXPECT_FALSE(APMPersistedConfig::initWithSuiteName(""));
    EXPECT_EQ(config->int64ForKey(""), 0);
}

TEST_F(APMPersistedConfigTest, MeasurementEnabledStateLivesInTheApplicationsPreferences) {
    auto config = APMPersistedConfig::initWithSuiteName(kSuite);
    config->setMeasurementEnabledState(2);
    config->setSessionNumber(3);
    advance(2);
    ASSERT_TRUE(std::filesystem::remove(plist()));
    auto again = APMPersistedConfig::initWithSuiteName(kSuite);
    EXPECT_EQ(again->measurementEnabledState(), 2);
    EXPECT_EQ(again->sessionNumber(), 0);
    EXPECT_EQ(runtime().standardUserDefaults().integer("/rureri/measurement/measurement_enabled_state"), 2);
}

TEST_F(APMPersistedConfigTest, AValueAPropertyListCannotHoldIsRefusedAtAnyDepth) {
    auto config = APMPersistedConfig::initWithSuiteName(kSuite);
    auto store = config->store();
    const rt::Value nested(rt::Value::Dictionary{
        {"ok", rt::Value(1)}, {"inner", rt::Value(rt::Value::Array{rt::Value("a"), rt::Value()})}});
    store->setObject(nested, "k");
    EXPECT_TRUE(loggedCode("I-ACS043003"));
    EXPECT_FALSE(store->objectForKey("k"));
    config->setDefaultEventParameters(*nested.asDictionary());
    EXPECT_TRUE(monitor_->hasCode(27002));

    // Later changes are still written.
    config->setSessionNumber(9);
    config->setDefaultEventParameters(rt::Value::Dictionary{{"currency", rt::Value("EUR")}, {"n", rt::Value(2.5)}});
    advance(1.5);
    EXPECT_FALSE(loggedCode("I-ACS043000"));
    EXPECT_EQ(readByPython(),
              "{\"/rureri/measurement/default_event_parameters\": {\"currency\": \"EUR\", \"n\": 2.5}, "
              "\"/rureri/measurement/session_number\": 9}\n");

    store->setObject(rt::Value(1), "");
    EXPECT_TRUE(loggedCode("I-ACS043002"));
    EXPECT_FALSE(store->objectForKey(""));
    EXPECT_TRUE(loggedCode("I-ACS043001"));
}

// Whatever sits at the path, the store opens at once and starts empty, says
// in one line what was wrong and where, and loses nothing: a damaged file is
// kept as <name>.corrupt (the newest only) and written afresh; something that
// cannot be read is left alone and the store lives in memory.
TEST_F(APMPersistedConfigTest, AnythingButAGoodFileIsSaidOnceAndNothingIsLost) {
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* said;
        std::optional<std::string> kept;
    };
    const std::string array = rt::Value(rt::Value::Array{rt::Value(1)}).toPlistXML();
    const std::string big(50u << 20, 'x');
    const Case cases[] = {
        {"directory", [&] { std::filesystem::create_directories(std::filesystem::path(plist()) / "inside"); },
         "not a regular file", {}},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(plist().c_str(), 0600), 0); }, "not a regular file", {}},
        {"garbage", [&] { writeFile("not a property list"); }, "is not a valid property list", "not a property list"},
        {"not a dictionary", [&] { writeFile(array); }, "is not a valid property list", array},
        {"empty", [&] { writeFile(""); }, "is not a valid property list", ""},
        {"50 MB", [&] { writeFile(big); }, "is not a valid property list", big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(std::filesystem::path(plist()).parent_path());
        std::filesystem::create_directories(std::filesystem::path(plist()).parent_path());
        const auto kept = plist() + ".corrupt";
        std::ofstream(kept) << "an older bad file";
        c.make();
        lines_->clear();
        auto store = APMPersistentDictionary::initWithFileName(kSuite);
        ASSERT_TRUE(store);
        EXPECT_FALSE(store->objectForKey("/rureri/measurement/session_number"));
        store->setObject(rt::Value(7), "/rureri/measurement/session_number");
        const bool written = store->persistToDisk();
        int naming = 0;
        std::string line;
        for (const auto& l : *lines_) {
            if (l.find(plist()) == std::string::npos) continue;
            ++naming;
            line = l;
        }
        EXPECT_EQ(naming, 1) << ::testing::PrintToString(*lines_);
        EXPECT_NE(line.find(c.said), std::string::npos) << line;
        std::ifstream in(kept, std::ios::binary);
        const std::string keptBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (c.kept) {
            EXPECT_TRUE(keptBytes == *c.kept) << "the damaged file was not kept as it was";
            EXPECT_NE(line.find(kept), std::string::npos) << line;
            EXPECT_TRUE(written);
            EXPECT_EQ(APMPersistentDictionary::initWithFileName(kSuite)->objectForKey(
                          "/rureri/measurement/session_number"),
                      rt::Value(7));
        } else {
            EXPECT_EQ(keptBytes, "an older bad file");
            EXPECT_FALSE(written);
            EXPECT_FALSE(std::filesystem::is_regular_file(plist()));
            EXPECT_EQ(store->objectForKey("/rureri/measurement/session_number"), rt::Value(7));
        }
    }
    // An XML file written elsewhere reads as well as the binary one this
    // store writes.
    std::filesystem::remove_all(plist());
    writeFile(rt::Value(rt::Value::Dictionary{{"/rureri/measurement/session_number", rt::Value(4)}}).toPlistXML());
    EXPECT_EQ(APMPersistedConfig::initWithSuiteName(kSuite)->sessionNumber(), 4);
}

// The SDK's state is the user's: the file is private, its folder too, and
// ones an older version left open are closed when the store opens them.
TEST_F(APMPersistedConfigTest, TheFileAndItsFolderArePrivate) {
    auto modeOf = [](const std::string& p) {
        struct stat info {};
        return ::stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    const auto folder = std::filesystem::path(plist()).parent_path().string();
    auto store = APMPersistentDictionary::initWithFileName(kSuite);
    store->setObject(rt::Value(1), "k");
    ASSERT_TRUE(store->persistToDisk());
    EXPECT_EQ(modeOf(plist()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);

    ::chmod(plist().c_str(), 0644);
    ::chmod(folder.c_str(), 0755);
    auto again = APMPersistentDictionary::initWithFileName(kSuite);
    EXPECT_EQ(again->objectForKey("k"), rt::Value(1));
    EXPECT_EQ(modeOf(plist()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
}

// The writer runs traced, stopping at each of its system calls: after its
// k-th reported write it is held at the start of its next write into the
// store's folder, with that write under way, and killed there.
TEST_F(APMPersistedConfigTest, AWriteKilledHalfwayLeavesTheOldFileOrTheNewOne) {
    auto store = APMPersistentDictionary::initWithFileName(kSuite);
    const std::string big(200000, 'x');
    const std::string folder = std::filesystem::path(plist()).parent_path().string() + "/";
    for (int k : {1, 3, 7, 12}) {
        SCOPED_TRACE(k);
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(reports[0]);
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::raise(SIGSTOP);
            for (std::int64_t i = 1;; ++i) {
                store->setObject(rt::Value(static_cast<long long>(i)), "n");
                store->setObject(rt::Value(big + std::to_string(i)), "big");
                if (!store->persistToDisk()) ::_exit(1);
                if (::write(reports[1], &i, sizeof i) != sizeof i) ::_exit(2);
            }
        }
        ::close(reports[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSTOPPED(status));
        ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                           reinterpret_cast<void*>(long{PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL})), 0)
            << std::strerror(errno);
        // Whether the call the child stopped at writes into the store's folder.
        const auto writesIntoTheStore = [&] {
            __ptrace_syscall_info call{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof call), &call) <= 0 ||
                call.op != PTRACE_SYSCALL_INFO_ENTRY)
                return false;
            if (call.entry.nr != SYS_write && call.entry.nr != SYS_pwrite64 && call.entry.nr != SYS_writev)
                return false;
            std::error_code error;
            const auto target = std::filesystem::read_symlink(
                "/proc/" + std::to_string(child) + "/fd/" + std::to_string(call.entry.args[0]), error);
            return !error && target.string().rfind(folder, 0) == 0;
        };
        std::int64_t last = 0;
        int reported = 0;
        bool held = false;
        while (!held) {
            ASSERT_EQ(::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr), 0) << std::strerror(errno);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSTOPPED(status)) << "the writer ended: " << status;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
            for (pollfd ready{reports[0], POLLIN, 0}; ::poll(&ready, 1, 0) == 1;) {
                ASSERT_EQ(::read(reports[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
                ++reported;
            }
            held = reported >= k && writesIntoTheStore();
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(reports[0]);
        ASSERT_EQ(last, k);

        // The last write the child reported whole, none of the one it was in.
        auto reread = APMPersistentDictionary::initWithFileName(kSuite);
        auto n = reread->objectForKey("n");
        ASSERT_TRUE(n) << "torn file";
        EXPECT_EQ(*n->asInt(), last);
        EXPECT_EQ(reread->objectForKey("big"), rt::Value(big + std::to_string(*n->asInt())));
    }
}

}  // namespace
