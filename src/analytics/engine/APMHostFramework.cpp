/*
 * Hands host-framework questions to the implementation installed through the engine seam and
 * defines the default one. The default reports neither class present and no version, and sends
 * warnings to the current monitor's logger.
 */
#include "analytics/engine/APMHostFramework.h"

#include "analytics/engine/APMEngineSeam.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"

namespace {

// The logger level passed for every warning this default sends.
constexpr std::int64_t kWarningLevel = 4;

class StandIn final : public APMHostFramework {
public:
    bool isPublicInterfacePresent() override { return false; }
    std::optional<std::string> topLevelVersion() override { return std::nullopt; }
    bool isRemoteConfigSDKPresent() override { return false; }
    void logWarning(const std::string& service, std::int64_t messageCode, const std::string& message) override {
        // When the monitor has no logger, the warning is dropped.
        if (auto logger = APMCurrentMonitor()->logger())
            logger->logMessage(message, service, messageCode, kWarningLevel);
    }
};

using Seam = APMEngineSeam<APMHostFramework, StandIn>;

}  // namespace

void APMHostFramework::install(std::shared_ptr<APMHostFramework> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMHostFramework> APMHostFramework::current() { return Seam::current(); }
