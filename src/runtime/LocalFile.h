#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rt {

// Reading and writing the program's own files (settings, logs) without
// surprises: only regular files are opened, an open never blocks, and every
// failure comes back as a text that says why.
namespace localfile {

struct ReadResult {
    enum class Status { Read, Missing, Failed };
    Status status = Status::Missing;
    std::string bytes;   // when read
    std::string error;   // when failed: what was wrong, e.g. "not a regular file"
};

// Reads a whole regular file. A path that does not exist is Missing; a
// directory, a FIFO, a device or an unreadable file is Failed.
ReadResult read(const std::filesystem::path& file);

// Replaces the file whole: a temporary file beside it, renamed over it, so a
// crash never leaves half a file. Answers the reason on failure.
std::optional<std::string> writeWhole(const std::filesystem::path& file, std::string_view bytes);

// Adds the bytes at the end of the file, making it when absent (a new file
// appears whole or not at all). Answers the reason on failure.
std::optional<std::string> append(const std::filesystem::path& file, std::string_view bytes);

// Says on standard error that the file could not be written and why, once
// per process for each file: a full or read-only folder must not go
// unnoticed, nor flood the terminal at every write.
void reportWriteFailure(const std::filesystem::path& file, const std::string& reason);

}  // namespace localfile
}  // namespace rt
