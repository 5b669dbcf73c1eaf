#pragma once

// The real program as a child process, run the way a user does, for the
// tests that start it: its standard error read through a pipe, every wait on
// its output or its exit, up to a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TestRuntime.h"

namespace programtest {

using Steady = std::chrono::steady_clock;

// Generous, for the ThreadSanitizer build on a busy machine: a program that
// has not got there by then hangs.
constexpr auto kProgramDeadline = std::chrono::seconds(180);

inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::filesystem::path sessionLog(const testsupport::TempHome& home) {
    return home.path() / ".local/state/Logs/Stereovane/Stereovane.log";
}

inline std::filesystem::path settingsFile(const testsupport::TempHome& home) {
    return home.path() / ".config/stereovane/com.quorix.Stereovane.plist";
}

// The session folder the programs of a test share, inside its home: each
// test is a user session of its own, so tests running side by side never
// meet in one.
inline std::filesystem::path runtimeFolder(const testsupport::TempHome& home) { return home.path() / "run"; }

// Where the first sanitizer's report in a program's output begins (the
// line of '=' above its heading included), or npos.
inline std::size_t sanitizerReportStart(const std::string& output) {
    std::size_t first = std::string::npos;
    for (const char* heading : {"WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:", "ERROR: LeakSanitizer:",
                                ": runtime error: "}) {
        first = std::min(first, output.find(heading));
    }
    if (first == std::string::npos) return first;
    std::size_t line = output.rfind('\n', first);
    line = line == std::string::npos ? 0 : line + 1;
    if (line >= 2) {
        const std::size_t above = output.rfind('\n', line - 2);
        const std::size_t start = above == std::string::npos ? 0 : above + 1;
        const std::string rule = output.substr(start, line - 1 - start);
        if (rule.find_first_not_of('=') == std::string::npos && rule.size() >= 10) return start;
    }
    return line;
}

class Program {
public:
    // withoutDisplay: the child runs with no display server variables at all.
    // environment: variables set (or, without a value, removed) for the child.
    // The child's XDG_RUNTIME_DIR is runtimeFolder of the current home unless
    // the environment names it.
    using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
    explicit Program(std::vector<std::string> args, bool withoutDisplay = false, Environment environment = {},
                     std::string binary = STEREOVANE_BINARY) {
        const std::filesystem::path runtime = std::filesystem::path(std::getenv("HOME")) / "run";
        mkdir(runtime.c_str(), 0700);
        environment.insert(environment.begin(), {"XDG_RUNTIME_DIR", runtime.string()});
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
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Its standard error, to wait on together with other sources.
    int errorFd() const { return err_; }
    const std::string& seen() const { return seen_; }
    // The end of what was seen, for failure messages; from the start of the
    // first sanitizer's report when there is one, which is shown whole: its
    // first frames name what collided (both threads of a race).
    std::string tail() const {
        const std::size_t end = seen_.size() > 4000 ? seen_.size() - 4000 : 0;
        return seen_.substr(std::min(end, sanitizerReportStart(seen_)));
    }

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

    // Reads what is there now; false once the program has closed its
    // standard error (it is ending).
    bool readPending() {
        pollfd p{err_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return true;
        char buffer[4096];
        const ssize_t n = read(err_, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    // Sends the signal, reads on to the end (so the program never blocks on
    // a full pipe while stopping) and answers the wait status; -1 when the
    // program did not end by the deadline.
    int stop(int signal) {
        kill(pid_, signal);
        return waitForExit();
    }

    int waitForExit(Steady::time_point deadline = Steady::now() + kProgramDeadline) {
        while (readSome(deadline)) {
        }
        if (Steady::now() >= deadline) return -1;
        int status = 0;
        waitpid(pid_, &status, 0);  // standard error closed: the process is ending
        exited_ = true;
        return status;
    }

    // Whether the process is still there (not ended, nor a zombie).
    bool running() {
        if (exited_) return false;
        return waitpid(pid_, nullptr, WNOHANG) == 0;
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

inline bool exitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

inline void expectCompleteSessionLog(const testsupport::TempHome& home) {
    const std::string log = readAll(sessionLog(home));
    EXPECT_EQ(log.rfind("\n\n[QXLog Session Start: ", 0), 0u) << log;
    EXPECT_NE(log.find("] Stereovane "), std::string::npos);
    EXPECT_NE(log.rfind("\n[QXLog Session End: "), std::string::npos) << log;
    EXPECT_EQ(log.size() >= 3 ? log.substr(log.size() - 3) : log, "]\n\n");
}

}  // namespace programtest
