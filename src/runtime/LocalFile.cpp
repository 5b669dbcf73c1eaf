#include "runtime/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace rt::localfile {

namespace {

std::string lastError() { return std::strerror(errno); }

// Writes all the bytes, going on after short writes and interruptions.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> makeFolder(const std::filesystem::path& file) {
    std::error_code ec;
    const auto folder = file.parent_path();
    if (folder.empty()) return std::nullopt;
    std::filesystem::create_directories(folder, ec);
    if (ec) return "cannot make the folder " + folder.string() + ": " + ec.message();
    return std::nullopt;
}

}  // namespace

ReadResult read(const std::filesystem::path& file) {
    ReadResult result;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return result;
        result.status = ReadResult::Status::Failed;
        result.error = lastError();
        return result;
    }
    auto notRegular = [&result] {
        result.status = ReadResult::Status::Failed;
        result.error = "not a regular file";
        return result;
    };
    if (!S_ISREG(info.st_mode)) return notRegular();
    // Non-blocking, in case a FIFO took the file's place since the check.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.status = ReadResult::Status::Failed;
        result.error = lastError();
        return result;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            result.status = ReadResult::Status::Failed;
            result.error = lastError();
            result.bytes.clear();
            ::close(fd);
            return result;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    result.status = ReadResult::Status::Read;
    return result;
}

std::optional<std::string> writeWhole(const std::filesystem::path& file, std::string_view bytes) {
    if (auto error = makeFolder(file)) return error;
    auto tmp = file;
    tmp += ".tmp." + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return lastError();
    std::optional<std::string> error;
    if (!writeAll(fd, bytes)) error = lastError();
    if (::close(fd) != 0 && !error) error = lastError();
    if (!error && ::rename(tmp.c_str(), file.c_str()) != 0) error = lastError();
    if (error) ::unlink(tmp.c_str());
    return error;
}

std::optional<std::string> append(const std::filesystem::path& file, std::string_view bytes) {
    if (auto error = makeFolder(file)) return error;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno != ENOENT) return lastError();
        return writeWhole(file, bytes);
    }
    if (!S_ISREG(info.st_mode)) return std::string("not a regular file");
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return lastError();
    std::optional<std::string> error;
    if (!writeAll(fd, bytes)) error = lastError();
    if (::close(fd) != 0 && !error) error = lastError();
    return error;
}

void reportWriteFailure(const std::filesystem::path& file, const std::string& reason) {
    static std::mutex mutex;
    static std::set<std::filesystem::path> reported;
    {
        std::lock_guard lock(mutex);
        if (!reported.insert(file).second) return;
    }
    std::fprintf(stderr, "stereovane: could not write %s: %s\n", file.c_str(), reason.c_str());
    std::fflush(stderr);
}

}  // namespace rt::localfile
