#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <future>
#include <thread>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/ProcessLauncher.h"
#include "platform/SystemLog.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/sim/ProcessLauncherSim.h"
#include "platform/sim/SystemLogRecorder.h"
#include "support/TestRuntime.h"

namespace {

// How long a test waits, at most, for a real process to end before it fails.
constexpr int kProcessEndTimeoutMilliseconds = 10000;

// Waits for a process to end without reaping it; false when it did not end
// in time. A wait on the process, not on the clock.
bool waitForEnd(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;  // already gone
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, kProcessEndTimeoutMilliseconds);
    ::close(fd);
    return ready > 0;
}

class ProcessLauncherTest : public testsupport::VirtualRuntimeTest {
protected:
    ProcessLauncherTest() { platform::install<platform::SystemLog>(log); }

    bool logged(const std::string& text) const {
        const auto entries = log->entries();
        return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
            return entry.first == platform::LogType::Error && entry.second == text;
        });
    }

    std::shared_ptr<platform::SystemLogRecorder> log = std::make_shared<platform::SystemLogRecorder>();
    std::shared_ptr<platform::ProcessLauncher> launcher = platform::makeProcessLauncherLinux(log);
};

TEST_F(ProcessLauncherTest, AProgramThatCannotStartIsLoggedAndGivesNoChild) {
    EXPECT_EQ(launcher->launch("/nonexistent/caffeinate", {"-d"}), nullptr);
    EXPECT_TRUE(logged("Process /nonexistent/caffeinate could not be started: No such file or directory"));
}

TEST_F(ProcessLauncherTest, AnEarlyEndIsLoggedWithItsStatus) {
    struct Case {
        std::string script;
        std::string end;
    };
    const Case cases[] = {{"exit 3", "exited with status 3"}, {"kill -KILL $$", "was ended by signal 9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto child = launcher->launch("/bin/sh", {"-c", c.script});
        ASSERT_NE(child, nullptr);
        ASSERT_TRUE(waitForEnd(child->processIdentifier()));
        EXPECT_FALSE(logged("Process /bin/sh " + c.end));
        // The check runs on the runtime's clock.
        advance(1.0);
        EXPECT_TRUE(logged("Process /bin/sh " + c.end));
        EXPECT_FALSE(child->isRunning());
        child->terminate();  // nothing left to end
    }
}

TEST_F(ProcessLauncherTest, TerminatingEndsTheChildsWholeProcessGroupAndLogsNothing) {
    // The shell starts a grandchild in its group and tells its number through
    // a FIFO; the test adopts orphans so it can watch the grandchild end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string fifo = (home_.path() / "grandchild").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto child = launcher->launch("/bin/sh", {"-c", "sleep 300 & echo $! > " + fifo + "; wait"});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(::getpgid(child->processIdentifier()), child->processIdentifier());
    char text[32] = {};
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_GT(::read(fd, text, sizeof text - 1), 0);
    ::close(fd);
    const pid_t grandchild = static_cast<pid_t>(std::stol(text));
    EXPECT_EQ(::getpgid(grandchild), child->processIdentifier());
    EXPECT_TRUE(child->isRunning());

    child->terminate();
    EXPECT_FALSE(child->isRunning());
    EXPECT_TRUE(waitForEnd(grandchild));
    ::waitpid(grandchild, nullptr, 0);
    advance(2.0);
    EXPECT_TRUE(log->entries().empty());
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The child starts in the launcher's memory until its exec: what it starts
// with must still be its own. Launched from a thread that blocks signals (as
// the program's threads block the stop signals) and then ends.
TEST_F(ProcessLauncherTest, TheChildStartsUnblockedOnNullStreamsAndEndsWithItsLauncher) {
    const std::string fifo = (home_.path() / "status").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::unique_ptr<platform::ChildProcess> child;
    std::promise<void> launched, end;
    std::thread starter([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        child = launcher->launch("/bin/sh", {"-c", "{ grep SigBlk /proc/self/status; readlink /proc/self/fd/0 /proc/self/fd/2; } > " + fifo + "; exec sleep 300"});
        launched.set_value();
        end.get_future().wait();
    });
    launched.get_future().wait();
    if (!child) {
        end.set_value();
        starter.join();
        FAIL() << "not launched";
    }
    std::string text;
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    ::close(fd);
    EXPECT_NE(text.find("SigBlk:\t0000000000000000"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/null\n/dev/null"), std::string::npos) << text;
    EXPECT_TRUE(child->isRunning());
    // Its launching thread ends: the child is sent SIGTERM, as it is when the
    // program ends without stopping it.
    end.set_value();
    starter.join();
    EXPECT_TRUE(waitForEnd(child->processIdentifier()));
    EXPECT_FALSE(child->isRunning());
}

TEST_F(ProcessLauncherTest, ReleasingTheHandleEndsTheChild) {
    auto child = launcher->launch("/bin/sleep", {"300"});
    ASSERT_NE(child, nullptr);
    const pid_t pid = child->processIdentifier();
    child.reset();
    // Reaped by the release: the process is gone.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessLauncherSim, RecordsStartsEndsAndRefusals) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createVirtual();
    platform::ProcessLauncherSim launcher;
    launcher.failingPaths = {"/usr/bin/systemd-inhibit"};
    EXPECT_EQ(launcher.launch("/usr/bin/systemd-inhibit", {}), nullptr);
    auto child = launcher.launch("/bin/keep-awake", {"-d"});
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(launcher.launches().size(), 1u);
    EXPECT_EQ(launcher.launches()[0].arguments, std::vector<std::string>{"-d"});
    launcher.endByItself(child->processIdentifier());
    EXPECT_FALSE(child->isRunning());
    child.reset();
    EXPECT_FALSE(launcher.launches()[0].terminated);  // it had ended already
    auto second = launcher.launch("/bin/keep-awake", {"-d"});
    second.reset();
    EXPECT_TRUE(launcher.launches()[1].terminated);
}

}  // namespace
