#pragma once

#include <functional>
#include <string>
#include <string_view>

// Where the wire-message layer writes its diagnostics. The codec prints its
// failures on standard output; field access writes to the system log. Both
// bypass the SDK's monitor. Texts are passed exactly as printed, with a line
// end only where the printed text has one.
enum class APMPBLogChannel { StandardOutput, SystemLog };

using APMPBLogSink = std::function<void(APMPBLogChannel channel, std::string_view text)>;

// Replaces the process-wide sink and answers the previous one. An empty sink
// restores the default: standard output, and standard error standing in for
// the system log until the application installs its own.
APMPBLogSink APMPBSetLogSink(APMPBLogSink sink);

// Writes one text to the current sink.
void APMPBLog(APMPBLogChannel channel, std::string_view text);

// printf-style helpers for the two channels.
void APMPBPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void APMPBSystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
