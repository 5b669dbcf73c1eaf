#include "runtime/LocalTime.h"

#include <mutex>

namespace rt {

namespace {

std::mutex& zoneStateLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::tm localTime(std::time_t seconds) {
    std::lock_guard lock(zoneStateLock());
    tzset();
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

std::unique_ptr<icu::TimeZone> hostTimeZone() {
    std::lock_guard lock(zoneStateLock());
    // ICU detects its default once, on the first request for it.
    const std::unique_ptr<icu::TimeZone> primed(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
}

}  // namespace rt
