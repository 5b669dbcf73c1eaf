#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/APMMeasurementOnDeviceConversion.h"
#include "analytics/engine/ZEZAzuviza.h"

namespace platform {
class OnDeviceConversion;
class OnDeviceConversionClient;
}  // namespace platform

// The engine's own on-device conversion measurement (see
// APMMeasurementOnDeviceConversion). The library that hashes the user data
// and reads the data set's answer is an outside component reached through
// the platform; without it every start is refused (23233).
class APMMeasurementPrivateSetMembership final : public APMMeasurementOnDeviceConversion {
public:
    static constexpr const char* kRetryAlarmName = "On-device conversion measurement timer";
    static constexpr const char* kValueProperty = "_psmvalue";
    static constexpr const char* kMatchEvent = "_fx";
    static constexpr const char* kDebugArgument = "-DebugOnDeviceConversionMeasurement";
    // A stored match expires after 90 days.
    static constexpr double kValueLifetime = 7776000;

    // The runtime's own: the world's library when it is made; a world
    // without one has none.
    APMMeasurementPrivateSetMembership();
    // None for a machine without the library.
    explicit APMMeasurementPrivateSetMembership(std::shared_ptr<platform::OnDeviceConversion> library);

    void checkPSMDependencyOnWorkerQueue(APMMeasurement& measurement) override;
    void maybeDeleteExpiredPSMValueOnWorkerQueue(APMMeasurement& measurement) override;
    void retrievePSMResponse(APMMeasurement& measurement) override;
    void setUserDataOnWorkerQueue(APMMeasurement& measurement, const rt::Value::Dictionary& userData) override;
    void resetPSMCounts(APMMeasurement& measurement) override;

    // The library, when this machine has it.
    std::shared_ptr<platform::OnDeviceConversion> PSMClientClass() const;
    bool shouldRetrievePSMResponse(APMMeasurement& measurement) const;
    bool shouldRetrievePSMResponseWithEmailAddress(APMMeasurement& measurement, const rt::Value& emailAddress) const;
    bool shouldRetrievePSMResponseWithPhoneNumber(APMMeasurement& measurement, const rt::Value& phoneNumber) const;
    bool shouldRetrievePSMResponseWithHashedIdentifier(APMMeasurement& measurement, const rt::Value& identifier) const;
    static void maybeSchedulePSMRetry(APMMeasurement& measurement);
    static void handlePSMValueOnWorkerQueue(APMMeasurement& measurement, const std::string& value);
    static void incrementPSMCountOnWorkerQueueWithName(APMMeasurement& measurement, const std::string& name);
    static void PSMCompletion(APMMeasurement& measurement, const std::shared_ptr<platform::OnDeviceConversionClient>& client,
                              const std::optional<ZEZAzuviza::HTTPResponse>& response,
                              const std::vector<std::uint8_t>& body, const std::optional<APMError>& error);

private:
    const std::shared_ptr<platform::OnDeviceConversion> library_;
};
