#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "analytics/foundation/APMValue.h"

class APMEventRecord;
class APMPBEvent;
class APMRemoteConfig;

// The experiment client's flag source for one SDK: flags by name, snapshot
// activation and the configuration as its delegate.
class APMEFlagSource {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void clientDidReceiveNewSnapshot() = 0;
        virtual void clientDidReceiveFetchError(const std::string& error) = 0;
        virtual bool shouldFetchExperiments() = 0;
    };
    virtual ~APMEFlagSource() = default;
    virtual std::optional<rt::Value> flag(const std::string& name) const = 0;
    // false with the error text when the snapshot cannot be activated.
    virtual bool activateLatestSnapshot(std::string* error) = 0;
    // Held weakly.
    virtual void setDelegate(std::weak_ptr<Delegate> delegate) = 0;
};

// The experiment manager the remote configuration registers its SDK with, as
// this layer sees it; the interface layer's APMEManager is the one the
// program installs.
class APMEManagerSeam {
public:
    virtual ~APMEManagerSeam() = default;
    virtual std::shared_ptr<APMEFlagSource> registerSDKProperty(const std::string& name, std::int64_t version,
                                                               const std::map<std::string, rt::Value>& defaultFlags) = 0;
    virtual std::vector<std::int64_t> experimentIDs() const = 0;
    virtual void reset() = 0;
};

// What the storage layer needs of the measurement engine, which is built on
// top of it: the engine's name tables (for log texts), its data-type
// validator (for user properties and event counters), its event object, the
// SDK's identity and consent state, and the shared measurement controller.
// The engine installs its implementation when it starts. Until then no table
// has entries, the validator accepts every name and value, no event object
// can be made, the origin is "app", the consent status is 0, consent values
// have no names, there is no controller and the remote settings are the
// defaults.
class APMEngineServices {
public:
    virtual ~APMEngineServices() = default;

    virtual const std::map<std::string, std::string>& publicToInternalEventNames() const = 0;
    virtual const std::map<std::int64_t, std::string>& errorCodeNames() const = 0;
    virtual bool isValidInternalUserAttributeName(const std::string& name, int* failureCode) const = 0;
    virtual bool isValidInternalUserAttributeValue(const APMValue& value, const std::string& name,
                                                   int* failureCode) const = 0;
    virtual bool isValidInternalEventName(const std::string& name, int* failureCode) const = 0;
    // YES when a name begins with a prefix the SDK reserves.
    virtual bool hasReservedPrefixes(const std::string& name) const = 0;

    // The event object: made from its parts (times in seconds), or from its
    // wire message (nothing when the message is not a valid event).
    virtual std::shared_ptr<APMEventRecord> eventWithOrigin(const std::string& origin, bool isPublic,
                                                            const std::string& name, double timestamp,
                                                            double previousTimestamp,
                                                            const APMParameters& parameters) const = 0;
    virtual std::shared_ptr<APMEventRecord> eventWithProto(const APMPBEvent& proto) const = 0;

    // The SDK's origin ("am" makes a configuration's ViZoz app ID mandatory)
    // and the application's data-consent status (3 restricts uploads).
    virtual std::string origin() const = 0;
    virtual std::int64_t appDataConsentStatus() const = 0;
    // Names of the consent types and statuses of the configuration message;
    // nothing for a value without a name.
    virtual std::optional<std::string> consentTypeName(std::int32_t type) const = 0;
    virtual std::optional<std::string> consentStatusName(std::int32_t status) const = 0;

    // The shared measurement controller: whether it exists and is enabled,
    // and its remote settings (the default instance without a controller).
    virtual bool measurementExistsAndIsEnabled() const = 0;
    virtual std::shared_ptr<APMRemoteConfig> remoteConfig() const = 0;

    // One per runtime; the installed services or, when none were, the
    // stand-in described above.
    static void install(std::shared_ptr<APMEngineServices> services);
    static std::shared_ptr<APMEngineServices> current();
};
