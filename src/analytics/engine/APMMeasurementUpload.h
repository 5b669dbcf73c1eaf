#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/APMMeasurementUploader.h"
#include "analytics/engine/ZEZAzuviza.h"
#include "analytics/storage/APMDatabase.h"

// The engine's upload scheduling and upload: when the next upload is due,
// the one armed upload timer, and one upload of the queued bundles as an
// encoded batch, with its retry ladder, back-off and suspension.
class APMMeasurementUpload final : public APMMeasurementUploader {
public:
    // How long uploads stop after a success whose bundles could not be
    // deleted, in seconds of uptime.
    static constexpr double kUploadSuspensionInterval = 3600;
    // A time below this in magnitude counts as no time.
    static constexpr double kTimeEpsilon = 2.220446049250313e-16;
    static constexpr double kMinimumTimerDelay = 0.001;
    static constexpr const char* kUploadBlockID = "APMMeasurement:1771";

    void updateSchedule(APMMeasurement& measurement) override;
    void uploadData(APMMeasurement& measurement) override;
    bool isNetworkReadyForRequest(APMMeasurement& measurement) override;
    void uploadDataOrRegisterAlarm(APMMeasurement& measurement) override;

    // Seconds since 1970; 0 when no upload is due.
    static double nextUploadingTime(APMMeasurement& measurement);
    static bool hasDataToUpload(APMMeasurement& measurement);
    // The leading rows that share the app ID and device identifier.
    static std::vector<APMQueuedBundle> filteredBundlesWithCompatibleAppID(
        const std::string& appID, const std::string& resettableDeviceID, const std::string& vendorDeviceID,
        const std::vector<APMQueuedBundle>& bundlesToUpload);
    static void networkUploadCompletionHandlerWithResponse(APMMeasurement& measurement,
                                                           const std::optional<ZEZAzuviza::HTTPResponse>& response,
                                                           const std::vector<std::uint8_t>& body,
                                                           const std::optional<APMError>& error);
    static void incrementRetryCounter(APMMeasurement& measurement);
    static void setUploadInProgressWithBundleIDs(APMMeasurement& measurement, const std::vector<std::int64_t>& rowIDs);
    static bool removeBundlesFromDatabaseWithIDs(APMMeasurement& measurement, const std::vector<std::int64_t>& rowIDs);
    static bool shouldUseBackgroundSession() { return false; }
    // Uptime stands in for the seconds since the kernel booted.
    static double secondsSinceBoot();
};
