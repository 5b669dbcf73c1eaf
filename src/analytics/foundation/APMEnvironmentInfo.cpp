/*
 * Gathers device facts for uploads: the model from APMAEU, worked out once per shared instance,
 * the OS version, the preferred language from locale environment variables, and the current
 * time-zone offset. The shared instance belongs to the current runtime, and the offset is read at
 * that runtime's clock time.
 */
#include "analytics/foundation/APMEnvironmentInfo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "analytics/foundation/APMAEU.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "runtime/LocalTime.h"
#include "runtime/Runtime.h"

namespace {

// The first language the user prefers, from the locale settings of the
// session in the order the C library consults them; "C" and "POSIX" name no
// language. "en_US.UTF-8" reads as "en-US".
std::optional<std::string> preferredLanguage() {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string text = value;
        // LANGUAGE may list several languages separated by colons; only the first counts.
        if (auto colon = text.find(':'); colon != std::string::npos) text = text.substr(0, colon);
        // The codeset and modifier after "." or "@" are dropped.
        if (auto dot = text.find_first_of(".@"); dot != std::string::npos) text = text.substr(0, dot);
        if (text.empty() || text == "C" || text == "POSIX") continue;
        std::replace(text.begin(), text.end(), '_', '-');
        return text;
    }
    return std::nullopt;
}

}  // namespace

APMEnvironmentInfo& APMEnvironmentInfo::sharedInstance() { return *rt::Runtime::current().shared<APMEnvironmentInfo>(); }

std::string APMEnvironmentInfo::deviceModel() {
    std::call_once(modelOnce_, [this] {
        // Cleared first, so that an error number left by earlier calls is not reported as the
        // lookup's failure.
        errno = 0;
        deviceModel_ = APMAEU::deviceModel();
        // An empty model is logged but kept. Since the once-flag is spent, later calls return the
        // empty text too.
        if (deviceModel_.empty()) {
            APMCurrentMonitor()->logWithLevel(kLevelError, 14000, "Failed to get device model", std::string(std::strerror(errno)));
        }
    });
    return deviceModel_;
}

std::string APMEnvironmentInfo::deviceOSVersion() const { return APMAEU::systemVersion(); }

std::optional<std::string> APMEnvironmentInfo::userDefaultLanguage() const {
    auto language = preferredLanguage();
    if (!language) {
        APMCurrentMonitor()->logWithLevel(kLevelError, 14001, "Failed to get preferred language");
        return std::nullopt;
    }
    std::transform(language->begin(), language->end(), language->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return language;
}

std::int32_t APMEnvironmentInfo::timeZoneOffsetMinutes() const {
    const std::time_t now = static_cast<std::time_t>(rt::Runtime::current().clock().now());
    // tm_gmtoff is in seconds east of GMT: 19800 gives 330 and -18000 gives -300.
    return static_cast<std::int32_t>(rt::localTime(now).tm_gmtoff / 60);
}
