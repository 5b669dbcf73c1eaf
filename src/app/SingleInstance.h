#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

#include "runtime/FileDescriptor.h"

class QSocketNotifier;

namespace app {

// One Stereovane per user session. The first start holds a lock in the
// session's runtime folder and listens on a socket beside it; a later start
// finds the lock held, connects to the socket, which asks the running
// program to show itself, and ends. The kernel drops the lock with its
// process, so the lock of a process that was killed is simply taken by the
// next start, which replaces the socket left behind.
class SingleInstance {
public:
    // How long a later start waits for the running one to answer (or, while
    // that one is ending, for its lock).
    static constexpr double kAnswerTimeout = 15.0;

    struct Claim {
        enum class Outcome {
            // This process holds the lock: it is the session's Stereovane.
            first,
            // Another one holds it and has shown itself.
            otherShown,
            // Another one holds it and did not answer in time.
            otherSilent,
            // The session's folder cannot hold the lock safely (problem says
            // why): the program runs without the check.
            unguarded,
        };
        Outcome outcome = Outcome::unguarded;
        std::unique_ptr<SingleInstance> instance;  // with first
        pid_t otherPid = 0;                        // with otherShown and otherSilent, when known
        std::string problem;                       // with unguarded; with first when no later start can reach it
    };

    // The folder of the lock and the socket: "stereovane" in
    // $XDG_RUNTIME_DIR, or without one "stereovane-<uid>" in the temporary
    // folder. Made private to the user when absent; empty, with *problem
    // set, when what is there is not a folder of this user's alone.
    static std::filesystem::path sessionFolder(std::string* problem);
    // Takes the lock in the session's folder, or asks its holder to show
    // itself.
    static Claim claim(double timeoutSeconds = kAnswerTimeout);
    static Claim claim(const std::filesystem::path& folder, double timeoutSeconds);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // From now on each later start runs onShow, on the thread of Qt's event
    // loop, which needs to exist; that start ends once it has run.
    void listen(std::function<void()> onShow);

private:
    SingleInstance(rt::FileDescriptor lock, rt::FileDescriptor listener, std::filesystem::path socketPath);
    void acceptWaiting();

    rt::FileDescriptor lock_;
    rt::FileDescriptor listener_;
    std::filesystem::path socketPath_;
    std::function<void()> onShow_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace app
