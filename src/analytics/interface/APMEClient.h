#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/configuration/APMEManagerSeam.h"
#include "analytics/foundation/APMError.h"

class APMEManager;
class APMESDKProperty;
class APMPBFlag;

// Told of new snapshots and fetch errors, and asked whether to fetch. A
// client without a delegate lets the manager fetch and activate for it.
using APMEExperimentObserverDelegate = APMEFlagSource::Delegate;

// An SDK's handle on the experiment manager: flag values (activated
// experiment, else launched experiment, else the default) and activation of
// the latest received snapshot when the SDK chooses.
class APMEClient final : public APMEFlagSource {
public:
    // Nothing (logged) without a property or default flags.
    static std::shared_ptr<APMEClient> initWithSDKProperty(
        std::shared_ptr<APMESDKProperty> property,
        const std::optional<std::vector<std::shared_ptr<const APMPBFlag>>>& defaultFlags,
        std::weak_ptr<APMEManager> manager);

    std::optional<rt::Value> valueForFlag(const std::string& name) const;
    // A key that is not a string is refused.
    std::optional<rt::Value> objectForKeyedSubscript(const rt::Value& key) const;
    bool activateLatestSnapshot(APMError* error);
    bool hasStaleSnapshot() const;
    void resetToDefaults();

    std::string SDKName() const;
    const std::vector<std::shared_ptr<const APMPBFlag>>& defaultFlags() const { return defaultFlags_; }
    const std::shared_ptr<APMESDKProperty>& SDKProperty() const { return SDKProperty_; }
    std::shared_ptr<APMEExperimentObserverDelegate> delegate() const;

    // APMEFlagSource
    std::optional<rt::Value> flag(const std::string& name) const override { return valueForFlag(name); }
    bool activateLatestSnapshot(std::string* error) override;
    void setDelegate(std::weak_ptr<APMEExperimentObserverDelegate> delegate) override;

private:
    APMEClient() = default;

    std::shared_ptr<APMESDKProperty> SDKProperty_;
    std::vector<std::shared_ptr<const APMPBFlag>> defaultFlags_;
    std::weak_ptr<APMEManager> manager_;
    // Set from the SDK's queue, read on the manager's and the task manager's.
    mutable std::mutex delegateMutex_;
    std::weak_ptr<APMEExperimentObserverDelegate> delegate_;
};
