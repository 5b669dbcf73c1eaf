#include "platform/linux/LinuxBackends.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/ProcessLauncher.h"
#include "platform/SystemLog.h"
#include "runtime/Runtime.h"
#include "runtime/Timer.h"

namespace platform {

namespace {

// How often a running child is looked at, to log an early end.
constexpr double kExitCheckInterval = 1.0;
// How long a terminated child has to end before its group is killed.
constexpr int kTerminateGraceMilliseconds = 500;

void logLine(LogType type, const std::string& text) { use<SystemLog>()->write(type, text); }

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "ended with wait status " + std::to_string(status);
}

// The state the exit check shares with the handle: the check holds it
// weakly, so releasing the handle stops the checks.
struct ChildState {
    std::string path;
    pid_t pid = 0;
    bool reaped = false;

    // Reaps the child when it has ended; true when it has.
    bool poll(bool logEnd) {
        if (reaped) return true;
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == 0) return false;
        reaped = true;
        if (r == pid && logEnd) logLine(LogType::Error, "Process " + path + " " + describeStatus(status));
        return true;
    }
};

class LinuxChildProcess final : public ChildProcess {
public:
    explicit LinuxChildProcess(std::shared_ptr<ChildState> state) : state_(std::move(state)) {
        std::weak_ptr<ChildState> weak = state_;
        timer_ = rt::Timer::schedule(rt::Runtime::current().main(), kExitCheckInterval, true,
                                     [weak](rt::Timer& timer) {
                                         auto state = weak.lock();
                                         if (!state || state->poll(true)) timer.invalidate();
                                     });
    }
    ~LinuxChildProcess() override { terminate(); }

    void terminate() override {
        if (timer_) timer_->invalidate();
        timer_.reset();
        if (state_->poll(true)) {
            // The leader is gone; what it left in its group goes too.
            ::kill(-state_->pid, SIGTERM);
            return;
        }
        ::kill(-state_->pid, SIGTERM);
        if (!waitForEnd(kTerminateGraceMilliseconds)) ::kill(-state_->pid, SIGKILL);
        int status = 0;
        waitpid(state_->pid, &status, 0);
        state_->reaped = true;
    }

    bool isRunning() const override { return !state_->poll(true); }
    int processIdentifier() const override { return state_->pid; }

private:
    // Waits for the child's end on a process descriptor, without reaping it.
    bool waitForEnd(int milliseconds) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, state_->pid, 0));
        if (fd < 0) return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, milliseconds);
        ::close(fd);
        return ready > 0;
    }

    std::shared_ptr<ChildState> state_;
    std::shared_ptr<rt::Timer> timer_;
};

class LinuxProcessLauncher final : public ProcessLauncher {
public:
    std::unique_ptr<ChildProcess> launch(const std::string& path, const std::vector<std::string>& arguments) override {
        // Everything the child needs is made before the fork: between fork
        // and exec only async-signal-safe calls are allowed.
        std::vector<std::string> strings;
        strings.push_back(path);
        strings.insert(strings.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);

        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        int report[2];
        if (devNull < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
            const int error = errno;
            if (devNull >= 0) ::close(devNull);
            logLine(LogType::Error, "Process " + path + " could not be started: " + std::strerror(error));
            return nullptr;
        }
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            const int error = errno;
            ::close(devNull);
            ::close(report[0]);
            ::close(report[1]);
            logLine(LogType::Error, "Process " + path + " could not be started: " + std::strerror(error));
            return nullptr;
        }
        if (pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // The parent may have died before the line above took effect.
            if (::getppid() != parent) ::_exit(127);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            ::execv(path.c_str(), argv.data());
            const int error = errno;
            ssize_t ignored = ::write(report[1], &error, sizeof error);
            (void)ignored;
            ::_exit(127);
        }
        // Both sides set the group, so it exists whichever runs first.
        ::setpgid(pid, pid);
        ::close(devNull);
        ::close(report[1]);
        int error = 0;
        ssize_t got;
        do {
            got = ::read(report[0], &error, sizeof error);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);
        if (got == static_cast<ssize_t>(sizeof error)) {
            int status = 0;
            waitpid(pid, &status, 0);
            logLine(LogType::Error, "Process " + path + " could not be started: " + std::strerror(error));
            return nullptr;
        }
        auto state = std::make_shared<ChildState>();
        state->path = path;
        state->pid = pid;
        return std::make_unique<LinuxChildProcess>(std::move(state));
    }
};

}  // namespace

std::shared_ptr<ProcessLauncher> makeProcessLauncherLinux() { return std::make_shared<LinuxProcessLauncher>(); }

}  // namespace platform
