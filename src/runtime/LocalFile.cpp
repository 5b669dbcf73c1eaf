#include "runtime/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "runtime/FileDescriptor.h"

namespace rt::localfile {

namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kOthersAccess = 077;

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

// The folder's entries reach the disk: a rename is only durable once its
// folder is synced.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Takes group and other bits away from what the user owns; something that
// belongs to another user is left as it is.
void tighten(const std::filesystem::path& path, const struct stat& info, mode_t keep) {
    if ((info.st_mode & kOthersAccess) == 0 || info.st_uid != ::geteuid()) return;
    ::chmod(path.c_str(), info.st_mode & keep);
}

ReadResult readFile(const std::filesystem::path& file, std::optional<std::uint64_t> tailBytes) {
    ReadResult result;
    auto failed = [&result](std::string why) {
        result.status = ReadResult::Status::Failed;
        result.error = std::move(why);
        result.bytes.clear();
        return result;
    };
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return result;
        return failed(lastError());
    }
    if (!S_ISREG(info.st_mode)) return failed("not a regular file");
    // Non-blocking, in case a FIFO took the file's place since the check.
    rt::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return failed(lastError());
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return failed("not a regular file");
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (tailBytes && size > *tailBytes) {
        if (::lseek(fd.get(), static_cast<off_t>(size - *tailBytes), SEEK_SET) < 0) return failed(lastError());
        result.cut = true;
    }
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(lastError());
        }
        result.bytes.append(buffer.data(), static_cast<std::size_t>(n));
        // A file that grows while it is read is taken up to the limit.
        if (tailBytes && result.bytes.size() > *tailBytes) {
            result.bytes.erase(0, result.bytes.size() - *tailBytes);
            result.cut = true;
        }
    }
    result.status = ReadResult::Status::Read;
    return result;
}

}  // namespace

ReadResult read(const std::filesystem::path& file) { return readFile(file, std::nullopt); }

ReadResult readTail(const std::filesystem::path& file, std::uint64_t maxBytes) { return readFile(file, maxBytes); }

std::optional<std::string> makePrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return std::nullopt;
    // The missing folders, outermost first.
    std::vector<std::filesystem::path> missing;
    struct stat info {};
    auto at = folder;
    while (!at.empty() && ::stat(at.c_str(), &info) != 0) {
        if (errno != ENOENT) return "cannot make the folder " + folder.string() + ": " + lastError();
        missing.push_back(at);
        if (at == at.parent_path()) break;
        at = at.parent_path();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
            return "cannot make the folder " + it->string() + ": " + lastError();
    }
    if (::stat(folder.c_str(), &info) != 0) return "cannot make the folder " + folder.string() + ": " + lastError();
    if (!S_ISDIR(info.st_mode)) return "cannot make the folder " + folder.string() + ": " + std::strerror(ENOTDIR);
    tighten(folder, info, ~kOthersAccess & 07777);
    return std::nullopt;
}

std::optional<std::string> makePrivate(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return errno == ENOENT ? std::nullopt : std::optional(lastError());
    if (!S_ISREG(info.st_mode)) return std::string("not a regular file");
    tighten(file, info, kPrivateFileMode);
    return std::nullopt;
}

std::optional<std::string> writeWhole(const std::filesystem::path& file, std::string_view bytes) {
    const auto folder = file.parent_path();
    if (auto error = makePrivateFolder(folder)) return error;
    // An unpredictable name made exclusively (mkstemp, mode 0600): nobody can
    // plant a file or a link there to have it written through.
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    rt::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    std::optional<std::string> error;
    if (!writeAll(fd.get(), bytes) || ::fchmod(fd.get(), kPrivateFileMode) != 0 || ::fsync(fd.get()) != 0)
        error = lastError();
    if (!fd.close() && !error) error = lastError();
    if (!error && ::rename(temporary.c_str(), file.c_str()) != 0) error = lastError();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    syncFolder(folder);
    return std::nullopt;
}

std::optional<std::string> append(const std::filesystem::path& file, std::string_view bytes) {
    if (auto error = makePrivateFolder(file.parent_path())) return error;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        if (errno != ENOENT) return lastError();
        return writeWhole(file, bytes);
    }
    if (!S_ISREG(info.st_mode)) return std::string("not a regular file");
    rt::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::string("not a regular file");
    if ((info.st_mode & kOthersAccess) != 0 && info.st_uid == ::geteuid())
        ::fchmod(fd.get(), info.st_mode & kPrivateFileMode);
    std::optional<std::string> error;
    if (!writeAll(fd.get(), bytes)) error = lastError();
    if (!fd.close() && !error) error = lastError();
    return error;
}

std::filesystem::path keptAsidePath(const std::filesystem::path& file) {
    auto kept = file;
    kept += ".corrupt";
    return kept;
}

std::optional<std::string> keepAside(const std::filesystem::path& file) {
    const auto kept = keptAsidePath(file);
    if (::rename(file.c_str(), kept.c_str()) != 0) return lastError();
    syncFolder(file.parent_path());
    return std::nullopt;
}

std::optional<std::string> readOrSay(const std::filesystem::path& file) {
    auto result = read(file);
    if (result.status == ReadResult::Status::Read) return std::move(result.bytes);
    if (result.status == ReadResult::Status::Failed) {
        std::fprintf(stderr, "stereovane: could not read %s: %s\n", file.c_str(), result.error.c_str());
        std::fflush(stderr);
    }
    return std::nullopt;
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
