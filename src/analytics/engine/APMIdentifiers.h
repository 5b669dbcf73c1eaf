#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class APMIdentity;

// The small identity facade the interface layer reads: the app IDs, the app
// instance ID, ad event IDs, the library version and the data collection
// origin. One per runtime.
class APMIdentifiers {
public:
    static std::shared_ptr<APMIdentifiers> sharedInstance();
    // The measurement controller's identity, when there is a controller with
    // one; the controller installs this. Without it the shared identity
    // answers.
    static void setMeasurementIdentityProvider(std::function<std::shared_ptr<APMIdentity>()> provider);

    std::optional<std::string> rureriAppID();
    std::optional<std::string> analyticsAppID();
    std::optional<std::string> appInstanceID();
    // A process-wide counter seeded with random bits, one step per call.
    std::string adEventID();
    std::string libraryVersion();
    std::string origin() const;
    void setOrigin(const std::string& origin);

private:
    mutable std::mutex mutex_;
    std::string origin_;
};

// The public name of the same facade.
class RIDAIdentifiers : public APMIdentifiers {};
