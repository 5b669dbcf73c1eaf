// The public interface on the real runtime killed with SIGKILL in the middle
// of a burst of events: every event that was known to be stored before the
// kill is in the database afterwards, exactly once.
//
// The process that logs is this test program started again (a fresh process,
// no threads or shared instances inherited) with a filter that selects only
// the child case below and an environment variable that gives it its role:
// the temporary home to use and the pipe to report on.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "InterfaceTestSupport.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "analytics/foundation/APMScheduler.h"

namespace interfacetest {
namespace {

// "<home>|<fd>": set only in the logging child.
constexpr const char* kChildRoleVariable = "STEREOVANE_KILL_TEST_CHILD";
// How many events the child logs between two reports; 1 when unset.
constexpr const char* kChildReportEveryVariable = "STEREOVANE_KILL_TEST_REPORT_EVERY";
constexpr const char* kChildCase = "RIDAzerureduKill.DISABLED_ChildLogsABurstAndReportsEachStoredEvent";
// Events the parent waits to see reported stored before it kills the child.
constexpr int kReportsBeforeKill = 20;
// A bound for a hang, not a pace: start-up of a sanitized program on a busy
// machine is slow.
constexpr int kReportTimeoutMs = 120 * 1000;

int reportFd = -1;

// Runs only when started by the test below (the DISABLED_ prefix keeps it out
// of ordinary runs). It logs events one by one and, for each, queues a block
// on the measurement's worker queue behind it: when that block runs the
// event's write and its transaction are done, and the block writes the
// event's number to the parent at once (no buffering). It goes on until it is
// killed: a burst of any fixed length can end, in a fast build, before the
// worker has reported anything, and the end of the case would then drop the
// reports still queued.
TEST(RIDAzerureduKill, DISABLED_ChildLogsABurstAndReportsEachStoredEvent) {
    const char* role = std::getenv(kChildRoleVariable);
    if (!role) GTEST_SKIP() << "started only by the kill test";
    const std::string roleText = role;
    const auto bar = roleText.rfind('|');
    ASSERT_NE(bar, std::string::npos);
    const std::filesystem::path home = roleText.substr(0, bar);
    reportFd = std::atoi(roleText.c_str() + bar + 1);
    const char* everyText = std::getenv(kChildReportEveryVariable);
    const std::int32_t every = everyText ? std::max(1, std::atoi(everyText)) : 1;

    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home / "defaults"});
    APMMainBundle::current().setBundlePath(STEREOVANE_RESOURCES_DIR);
    RIDAzerureduConnector::load();
    RIDApp::configure();
    ASSERT_TRUE(RIDApp::isDefaultAppConfigured());

    for (std::int32_t n = 0;; ++n) {
        RIDAzeruredu::logEventWithName("burst", {{"n", rt::Value(n)}});
        if (n % every != every - 1) continue;
        RIDAzeruredu::queueOperationWithBlock([n] {
            auto measurement = APMMeasurement::sharedInstance();
            if (!measurement) return;
            measurement->scheduler()->scheduleOnWorkerQueueBlockID("kill-test", [n] {
                // One 4-byte write on a pipe is atomic; a failed write means
                // the parent is gone, and the kill follows.
                [[maybe_unused]] auto written = ::write(reportFd, &n, sizeof n);
            });
        });
    }
}

// Starts this program again as the logging child, its output in a file (it
// must not mix with this run's case lines), and the write end of the pipe as
// the child's report descriptor.
pid_t startChild(const std::filesystem::path& home, int writeFd, const std::filesystem::path& outputFile,
                 int reportEvery) {
    std::vector<std::string> arguments = {"/proc/self/exe", std::string("--gtest_filter=") + kChildCase,
                                          "--gtest_also_run_disabled_tests", "--gtest_color=no"};
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        // The parent's sharding or report file must not apply to the child.
        if (entry.starts_with("GTEST_")) continue;
        environment.push_back(entry);
    }
    environment.push_back(std::string(kChildRoleVariable) + "=" + home.string() + "|" + std::to_string(writeFd));
    environment.push_back(std::string(kChildReportEveryVariable) + "=" + std::to_string(reportEvery));
    std::vector<char*> argv, envp;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The child logs
        // until it is killed, so it must not outlive a parent that failed
        // before killing it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output);
    return pid;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Kills a child that logs a burst and reports every `reportEvery`-th event
// stored, once it has reported enough; every event logged up to the last
// report must be in the database exactly once, and none twice.
void killDuringABurstAndCheck(int reportEvery) {
    testsupport::TempHome home;
    int fds[2];
    // The read end stays here; the write end (not close-on-exec) goes to the child.
    ASSERT_EQ(::pipe2(fds, 0), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFD, FD_CLOEXEC), 0);
    const auto childOutput = home.path() / "child.log";
    const pid_t child = startChild(home.path(), fds[1], childOutput, reportEvery);
    ::close(fds[1]);
    ASSERT_GT(child, 0);

    // Reads whole 4-byte reports; a read may end inside one.
    std::vector<std::int32_t> reported;
    std::string pending;
    auto readSome = [&](int timeoutMs) {
        pollfd readable{.fd = fds[0], .events = POLLIN, .revents = 0};
        const int ready = ::poll(&readable, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t whole = pending.size() / sizeof(std::int32_t) * sizeof(std::int32_t);
        for (std::size_t at = 0; at < whole; at += sizeof(std::int32_t)) {
            std::int32_t n;
            std::memcpy(&n, pending.data() + at, sizeof n);
            reported.push_back(n);
        }
        pending.erase(0, whole);
        return true;
    };

    bool timedOut = false;
    while (static_cast<int>(reported.size()) < kReportsBeforeKill) {
        if (!readSome(kReportTimeoutMs)) {
            timedOut = true;
            break;
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // What the child wrote before it died is still in the pipe: those events
    // were reported stored as well. The pipe is at its end now, so this ends.
    while (readSome(kReportTimeoutMs)) {
    }
    ::close(fds[0]);

    ASSERT_FALSE(timedOut) << "only " << reported.size() << " events reported stored; the child wrote:\n"
                           << readFile(childOutput);
    // The kill came during the burst, not after the child had ended.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << readFile(childOutput);
    EXPECT_TRUE(pending.empty()) << "a report cut short";
    ASSERT_GE(reported.size(), static_cast<std::size_t>(kReportsBeforeKill));

    // Read the store as the program finds it after the crash.
    auto runtime = rt::Runtime::createVirtual();
    std::map<std::int64_t, int> timesStored;
    for (const auto& stored : storedEvents()) {
        if (stored.name != "burst") continue;
        ASSERT_TRUE(stored.event);
        const auto& parameters = stored.event->parameters();
        ASSERT_TRUE(parameters.contains("n"));
        ++timesStored[parameters.at("n").int64Value()];
    }
    for (std::size_t i = 0; i < reported.size(); ++i) {
        // Each report comes once, in the order the events were logged.
        EXPECT_EQ(reported[i], static_cast<std::int32_t>((i + 1) * reportEvery - 1));
    }
    // A report was queued after every event up to it: all of those are stored.
    for (std::int32_t n = 0; n <= reported.back(); ++n) {
        const auto found = timesStored.find(n);
        EXPECT_EQ(found == timesStored.end() ? 0 : found->second, 1) << "event " << n << " was reported stored";
    }
    // Nothing is stored twice, reported or not.
    for (const auto& [n, times] : timesStored) EXPECT_EQ(times, 1) << "event " << n;
}

TEST(RIDAzerureduKill, EventsReportedStoredSurviveAKillDuringABurst) { killDuringABurstAndCheck(1); }

// With a report only every 25 events, the events between two reports may be
// stored together in one transaction: a kill during such a group may take
// the group, never an event a report came after.
TEST(RIDAzerureduKill, EventsStoredInGroupsSurviveAKillOnceReported) { killDuringABurstAndCheck(25); }

}  // namespace
}  // namespace interfacetest
