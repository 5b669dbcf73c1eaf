/*
 * Answers the controller's questions about the surrounding program by checking the class registry
 * for two class names, and sends warnings to the current monitor's logger at the warning level.
 */
#include "analytics/interface/RIDHostFramework.h"

#include "analytics/foundation/APMASLLogger.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/interface/APMClassRegistry.h"
#include "analytics/interface/RIDAzeruredu.h"

namespace {

// The platform logger's warning level.
constexpr std::int64_t kWarningLevel = 4;

}  // namespace

bool RIDHostFramework::isPublicInterfacePresent() { return APMClassRegistry::isClassPresent(kPublicInterfaceClass); }

std::optional<std::string> RIDHostFramework::topLevelVersion() {
    // Without the public interface class there is no version to report, so the interface's version
    // is never asked for.
    if (!isPublicInterfacePresent()) return std::nullopt;
    return RIDAzeruredu::topLevelVersion();
}

bool RIDHostFramework::isRemoteConfigSDKPresent() { return APMClassRegistry::isClassPresent(kRemoteConfigSDKClass); }

void RIDHostFramework::logWarning(const std::string& service, std::int64_t messageCode, const std::string& message) {
    // When the monitor has no logger, the warning is dropped.
    if (auto logger = APMCurrentMonitor()->logger()) logger->logMessage(message, service, messageCode, kWarningLevel);
}
