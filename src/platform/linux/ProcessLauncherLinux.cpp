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


std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "ended with wait status " + std::to_string(status);
}

// The state the exit check shares with the handle: the check holds it
// weakly, so releasing the handle stops the checks.
struct ChildState {
    std::shared_ptr<SystemLog> log;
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
        if (r == pid && logEnd) log->write(LogType::Error, "Process " + path + " " + describeStatus(status));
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

// What the child needs between its start and the exec, all made before it
// starts: the child shares the parent's memory and may only make
// async-signal-safe calls.
struct ChildStart {
    const char* path = nullptr;
    char* const* argv = nullptr;
    int devNull = -1;
    int report = -1;  // the write end of the pipe that carries a failed exec's error
    pid_t parent = 0;
};

// The kernel's own form of a signal action (not the C library's).
struct KernelSignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// The child's side: its own process group, ended with the parent, default
// signal handling and no blocked signals, standard streams on /dev/null, and
// the program; a failed exec sends its error to the parent. It runs in the
// parent's memory, so it calls the kernel directly: the C library's wrappers
// (and a sanitizer's interceptors of them) would touch the parent's state.
[[noreturn]] __attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void runChild(
    const ChildStart& start) {
    // The parent's handlers are the parent's code: none may run in the child.
    for (int signal = 1; signal < NSIG; ++signal) {
        KernelSignalAction action{};
        if (::syscall(SYS_rt_sigaction, signal, nullptr, &action, sizeof action.mask) != 0) continue;
        if (action.handler == SIG_IGN || action.handler == SIG_DFL) continue;
        KernelSignalAction standard{};
        standard.handler = SIG_DFL;
        ::syscall(SYS_rt_sigaction, signal, &standard, nullptr, sizeof standard.mask);
    }
    ::syscall(SYS_setpgid, 0, 0);
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
    // The parent may have died before the line above took effect.
    if (::syscall(SYS_getppid) != start.parent) ::syscall(SYS_exit, 127);
    ::syscall(SYS_dup2, start.devNull, STDIN_FILENO);
    ::syscall(SYS_dup2, start.devNull, STDOUT_FILENO);
    ::syscall(SYS_dup2, start.devNull, STDERR_FILENO);
    const unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    ::syscall(SYS_execve, start.path, start.argv, environ);
    const int error = errno;
    ::syscall(SYS_write, start.report, &error, sizeof error);
    for (;;) ::syscall(SYS_exit, 127);
}

// Starts the child in the parent's memory and waits until it has called exec
// or ended: vfork. A fork would copy the page tables of the whole program
// (its libraries, its frames) only for the exec to drop them, and the
// copy-on-write faults it leaves make every thread of the program pay for it;
// that was most of the keep-awake helper's start-up cost. (ThreadSanitizer's
// vfork is a fork, which it supports; a clone sharing the memory it does not.)
// Returns the child's ID, or -1 with errno.
pid_t startChild(const ChildStart& start) {
    // Every signal stays blocked until the child has put the parent's
    // handlers aside; the parent's own mask comes back once the child has
    // left the shared memory.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::vfork();
    if (pid == 0) runChild(start);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return pid;
}

class LinuxProcessLauncher final : public ProcessLauncher {
public:
    explicit LinuxProcessLauncher(std::shared_ptr<SystemLog> log) : log_(std::move(log)) {}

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
            log_->write(LogType::Error, "Process " + path + " could not be started: " + std::strerror(error));
            return nullptr;
        }
        ChildStart start;
        start.path = path.c_str();
        start.argv = argv.data();
        start.devNull = devNull;
        start.report = report[1];
        start.parent = ::getpid();
        const pid_t pid = startChild(start);
        if (pid < 0) {
            const int error = errno;
            ::close(devNull);
            ::close(report[0]);
            ::close(report[1]);
            log_->write(LogType::Error, "Process " + path + " could not be started: " + std::strerror(error));
            return nullptr;
        }
        // The child has set its group before its exec; this covers a child
        // that ended before it could.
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
            log_->write(LogType::Error, "Process " + path + " could not be started: " + std::strerror(error));
            return nullptr;
        }
        auto state = std::make_shared<ChildState>();
        state->log = log_;
        state->path = path;
        state->pid = pid;
        return std::make_unique<LinuxChildProcess>(std::move(state));
    }

private:
    std::shared_ptr<SystemLog> log_;
};

}  // namespace

std::shared_ptr<ProcessLauncher> makeProcessLauncherLinux(std::shared_ptr<SystemLog> log) {
    return std::make_shared<LinuxProcessLauncher>(std::move(log));
}

}  // namespace platform
