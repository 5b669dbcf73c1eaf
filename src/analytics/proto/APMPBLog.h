#pragma once

#include <functional>
#include <string>
#include <string_view>

// Where the wire-message layer writes its diagnostics: the codec's failures
// on the "standard output" channel, field access on the system log. A
// library writes nothing to the process's standard output: the codec's
// channel goes to the SDK's monitor once the monitor has installed its
// route, and to standard error before. Texts are passed exactly as
// printed, with a line end only where the printed text has one.
enum class APMPBLogChannel { StandardOutput, SystemLog };

using APMPBLogSink = std::function<void(APMPBLogChannel channel, std::string_view text)>;

// Replaces the process-wide sink and answers the previous one. An empty sink
// restores the default: the monitor's route when there is one, else
// standard error (which also stands in for the system log).
APMPBLogSink APMPBSetLogSink(APMPBLogSink sink);

// The monitor's route for the codec's channel, under any sink set above;
// an empty route goes back to standard error.
void APMPBSetMonitorRoute(std::function<void(std::string_view text)> route);

// Writes one text to the current sink.
void APMPBLog(APMPBLogChannel channel, std::string_view text);

// printf-style helpers for the two channels.
void APMPBPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void APMPBSystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
