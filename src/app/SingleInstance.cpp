#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include <QSocketNotifier>

#include "runtime/FileDescriptor.h"

namespace app {

namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.socket";
// What the running program writes back once it has shown itself.
constexpr std::string_view kShownReply = "shown\n";
// Between two tries while the holder of the lock is starting (it takes the
// lock just before it listens) or ending (it stops listening just before the
// lock goes).
constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr int kBacklog = 8;

using Clock = std::chrono::steady_clock;

std::string lastError() { return std::strerror(errno); }

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// The holder's process ID, which it writes into the lock; 0 when unknown.
pid_t holderOf(int lock) {
    char text[32] = {};
    const ssize_t n = pread(lock, text, sizeof text - 1, 0);
    return n > 0 ? pid_t(std::atol(text)) : 0;
}

// Connects to the holder's socket; it shows itself and answers. True once
// the answer came; false when nobody listens (yet, or any more), or the
// connection ended without it.
bool askToShow(const std::filesystem::path& socketPath, Clock::time_point deadline) {
    sockaddr_un address;
    if (!socketAddress(socketPath, address)) return false;
    rt::FileDescriptor connection(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) return false;
    if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    std::string answer;
    while (answer.size() < kShownReply.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{connection.get(), POLLIN, 0};
        const int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[16];
        const ssize_t n = read(connection.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        answer.append(buffer, std::size_t(n));
    }
    return answer.starts_with(kShownReply);
}

}  // namespace

std::filesystem::path SingleInstance::sessionFolder(std::string* problem) {
    std::filesystem::path folder;
    const char* runtimeFolder = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeFolder && runtimeFolder[0] == '/') {
        folder = std::filesystem::path(runtimeFolder) / "stereovane";
    } else {
        // No session folder: one of the user's own in the temporary folder,
        // which others can write to, so what is found there is checked.
        std::error_code error;
        const auto temporary = std::filesystem::temp_directory_path(error);
        folder = (error ? std::filesystem::path("/tmp") : temporary) / ("stereovane-" + std::to_string(getuid()));
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        *problem = "cannot make " + folder.string() + ": " + lastError();
        return {};
    }
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) {
        *problem = "cannot read " + folder.string() + ": " + lastError();
        return {};
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        *problem = folder.string() + " is not a folder of this user's alone";
        return {};
    }
    return folder;
}

SingleInstance::Claim SingleInstance::claim(double timeoutSeconds) {
    Claim result;
    const auto folder = sessionFolder(&result.problem);
    if (folder.empty()) return result;
    return claim(folder, timeoutSeconds);
}

SingleInstance::Claim SingleInstance::claim(const std::filesystem::path& folder, double timeoutSeconds) {
    Claim result;
    const auto lockPath = folder / kLockName;
    const auto socketPath = folder / kSocketName;
    sockaddr_un address;
    if (!socketAddress(socketPath, address)) {
        result.problem = "the path " + socketPath.string() + " is too long for a socket";
        return result;
    }
    // Closed on exec: a child the program starts (the keep-awake helper)
    // must not keep the lock after the program has gone.
    rt::FileDescriptor lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        result.problem = "cannot open " + lockPath.string() + ": " + lastError();
        return result;
    }
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            result.problem = "cannot lock " + lockPath.string() + ": " + lastError();
            return result;
        }
        result.otherPid = holderOf(lock.get());
        if (askToShow(socketPath, deadline)) {
            result.outcome = Claim::Outcome::otherShown;
            return result;
        }
        if (Clock::now() >= deadline) {
            result.outcome = Claim::Outcome::otherSilent;
            return result;
        }
        std::this_thread::sleep_for(kRetryPause);
    }

    result.outcome = Claim::Outcome::first;
    result.otherPid = 0;
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(lock.get(), 0) != 0 || pwrite(lock.get(), pid.data(), pid.size(), 0) != ssize_t(pid.size()))
        result.problem = "cannot write " + lockPath.string() + ": " + lastError();
    // What is at the socket's path was left by a holder that is gone.
    unlink(socketPath.c_str());
    rt::FileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0 || bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), kBacklog) != 0) {
        result.problem = "cannot listen at " + socketPath.string() + ": " + lastError();
        listener.reset();
    }
    result.instance.reset(new SingleInstance(std::move(lock), std::move(listener), socketPath));
    return result;
}

SingleInstance::SingleInstance(rt::FileDescriptor lock, rt::FileDescriptor listener, std::filesystem::path socketPath)
    : lock_(std::move(lock)), listener_(std::move(listener)), socketPath_(std::move(socketPath)) {}

// The socket goes before the lock: a later start that finds the lock free
// finds no socket of this process.
SingleInstance::~SingleInstance() {
    notifier_.reset();
    if (listener_.valid()) {
        listener_.reset();
        unlink(socketPath_.c_str());
    }
    lock_.reset();
}

void SingleInstance::listen(std::function<void()> onShow) {
    if (!listener_.valid()) return;
    onShow_ = std::move(onShow);
    notifier_ = std::make_unique<QSocketNotifier>(listener_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { acceptWaiting(); });
}

// A connection is the whole request. Only the user's own processes can
// reach the socket (its folder is theirs alone); a peer of another user is
// turned away all the same.
void SingleInstance::acceptWaiting() {
    for (;;) {
        rt::FileDescriptor connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection.get() < 0) {
            if (errno == EINTR) continue;
            return;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) continue;
        if (onShow_) onShow_();
        // A few bytes into an empty socket buffer: written whole or not at all.
        [[maybe_unused]] const ssize_t written =
            send(connection.get(), kShownReply.data(), kShownReply.size(), MSG_NOSIGNAL);
    }
}

}  // namespace app
