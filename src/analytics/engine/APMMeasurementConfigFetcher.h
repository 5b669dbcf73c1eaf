#pragma once

#include <memory>

class APMMeasurement;

// The controller's fetch of the remote measurement configuration, run on its
// worker queue.
class APMMeasurementConfigFetcher {
public:
    virtual ~APMMeasurementConfigFetcher() = default;

    virtual void fetchRemoteConfig(APMMeasurement& measurement) = 0;

    // One per runtime: the installed implementation, or the engine's own
    // fetch (APMMeasurementConfigFetch).
    static void install(std::shared_ptr<APMMeasurementConfigFetcher> implementation);
    static std::shared_ptr<APMMeasurementConfigFetcher> current();
};
