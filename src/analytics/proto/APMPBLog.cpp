#include "analytics/proto/APMPBLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

APMPBLogSink& currentSink() {
    static APMPBLogSink sink;
    return sink;
}

std::function<void(std::string_view)>& monitorRoute() {
    static std::function<void(std::string_view)> route;
    return route;
}

void defaultSink(APMPBLogChannel channel, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (channel == APMPBLogChannel::SystemLog) std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::string format(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (needed <= 0) return {};
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
    return std::string(buffer.data(), static_cast<size_t>(needed));
}

}  // namespace

APMPBLogSink APMPBSetLogSink(APMPBLogSink sink) {
    std::lock_guard lock(sinkMutex());
    APMPBLogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

void APMPBSetMonitorRoute(std::function<void(std::string_view text)> route) {
    std::lock_guard lock(sinkMutex());
    monitorRoute() = std::move(route);
}

void APMPBLog(APMPBLogChannel channel, std::string_view text) {
    // Diagnostics are rare; a copy of the sink keeps the lock short and lets a
    // sink log again without deadlocking.
    APMPBLogSink sink;
    std::function<void(std::string_view)> route;
    {
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
        if (channel == APMPBLogChannel::StandardOutput) route = monitorRoute();
    }
    if (sink) {
        sink(channel, text);
    } else if (route) {
        route(text);
    } else {
        defaultSink(channel, text);
    }
}

void APMPBPrintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    APMPBLog(APMPBLogChannel::StandardOutput, text);
}

void APMPBSystemLog(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    APMPBLog(APMPBLogChannel::SystemLog, text);
}
