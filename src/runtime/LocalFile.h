#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace rt {

// Reading and writing the program's own files (settings, logs, stores)
// without surprises: only regular files are opened, an open never blocks,
// every failure comes back as a text that says why, and what the program
// writes is private to the user and survives a crash or a power cut whole.
namespace localfile {

struct ReadResult {
    enum class Status { Read, Missing, Failed };
    Status status = Status::Missing;
    std::string bytes;   // when read
    std::string error;   // when failed: what was wrong, e.g. "not a regular file"
    bool cut = false;    // when read: only the end of a longer file was kept
};

// Reads a whole regular file. A path that does not exist is Missing; a
// directory, a FIFO, a device or an unreadable file is Failed.
ReadResult read(const std::filesystem::path& file);

// Reads the last maxBytes of a regular file (all of a shorter one), as read
// does otherwise.
ReadResult readTail(const std::filesystem::path& file, std::uint64_t maxBytes);

// Replaces the file whole: a temporary file made beside it with an
// unpredictable name, written, synced and renamed over it, then the folder
// synced, so a crash or a power cut leaves the old file or the new one. The
// file is private (0600) and a missing folder is made private (0700).
// Answers the reason on failure.
std::optional<std::string> writeWhole(const std::filesystem::path& file, std::string_view bytes);

// Adds the bytes at the end of the file, making it when absent (a new file
// appears whole or not at all, private as writeWhole makes it). Answers the
// reason on failure.
std::optional<std::string> append(const std::filesystem::path& file, std::string_view bytes);

// Makes the folder with its missing parents, each private (0700), and takes
// group and other access away from the folder when it exists already.
std::optional<std::string> makePrivateFolder(const std::filesystem::path& folder);

// Takes group and other access away from an existing regular file (0600 at
// most); an absent file is no error.
std::optional<std::string> makePrivate(const std::filesystem::path& file);

// Where keepAside puts a damaged file: <file>.corrupt.
std::filesystem::path keptAsidePath(const std::filesystem::path& file);

// Moves a damaged file out of the way to keptAsidePath, replacing an older
// one there: the newest is kept for whoever wants it back, and the program
// starts afresh at the path. Answers the reason on failure.
std::optional<std::string> keepAside(const std::filesystem::path& file);

// Reads a whole regular file the program ships or keeps (a resource, a
// model): nothing when it is missing, and nothing with one line on standard
// error naming the file and the reason when something else is there.
std::optional<std::string> readOrSay(const std::filesystem::path& file);

// Says on standard error that the file could not be written and why, once
// per process for each file: a full or read-only folder must not go
// unnoticed, nor flood the terminal at every write.
void reportWriteFailure(const std::filesystem::path& file, const std::string& reason);

}  // namespace localfile
}  // namespace rt
