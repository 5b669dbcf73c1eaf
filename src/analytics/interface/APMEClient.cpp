/*
 * Builds an SDK's experiment client and routes its calls to the manager. Only initWithSDKProperty
 * can make a client, and it refuses a missing property or missing default flags. Every flag
 * lookup, activation, staleness check and reset goes to the manager under the SDK's name. The
 * manager is held weakly, so once it is gone these calls answer nothing or false. The observer
 * delegate is also weak and is read and written under its own mutex.
 */
#include "analytics/interface/APMEClient.h"

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/interface/APMEManager.h"
#include "analytics/interface/APMEMonitor.h"
#include "analytics/interface/APMESDKProperty.h"
#include "analytics/proto/APMPBFieldAccess.h"

std::shared_ptr<APMEClient> APMEClient::initWithSDKProperty(
    std::shared_ptr<APMESDKProperty> property,
    const std::optional<std::vector<std::shared_ptr<const APMPBFlag>>>& defaultFlags,
    std::weak_ptr<APMEManager> manager) {
    // Each refusal is logged at fault level with its own code, 830000 or 830001.
    if (!property) {
        APMEMonitor::shared()->logWithLevel(kLevelFault, 830000, "Cannot initialize the client with nil property");
        return nullptr;
    }
    if (!defaultFlags) {
        APMEMonitor::shared()->logWithLevel(kLevelFault, 830001, "Cannot initialize the client with nil default flags");
        return nullptr;
    }
    // The constructor is private, so the client is built with new rather than make_shared.
    std::shared_ptr<APMEClient> client(new APMEClient());
    client->SDKProperty_ = std::move(property);
    client->defaultFlags_ = *defaultFlags;
    client->manager_ = std::move(manager);
    return client;
}

// Relies on SDKProperty_ being set, which initWithSDKProperty ensures.
std::string APMEClient::SDKName() const { return SDKProperty_->name(); }

std::optional<rt::Value> APMEClient::valueForFlag(const std::string& name) const {
    if (name.empty()) {
        APMEMonitor::shared()->logWithLevel(kLevelFault, 830002, "Cannot get value for empty flag name");
        return std::nullopt;
    }
    auto manager = manager_.lock();
    // The manager looks the flag up by this SDK's name.
    return manager ? manager->flagValueForFlagName(name, SDKName()) : std::nullopt;
}

std::optional<rt::Value> APMEClient::objectForKeyedSubscript(const rt::Value& key) const {
    auto name = key.asString();
    if (!name) {
        APMEMonitor::shared()->logWithLevel(int{kLevelFault}, 830003, "Cannot get flag value of an invalid flag name",
                                            APMPBValueClassName(key));
        return std::nullopt;
    }
    return valueForFlag(*name);
}

bool APMEClient::activateLatestSnapshot(APMError* error) {
    auto manager = manager_.lock();
    return manager && manager->activateSnapshotOfSDK(SDKName(), error);
}

bool APMEClient::activateLatestSnapshot(std::string* error) {
    APMError failure;
    const bool activated = activateLatestSnapshot(&failure);
    // Error text is written only for a failure with a nonzero code. A failure with code 0, such as
    // a vanished manager, leaves the caller's text unchanged.
    if (!activated && error && failure.code != 0) *error = failure.debugDescription();
    return activated;
}

bool APMEClient::hasStaleSnapshot() const {
    auto manager = manager_.lock();
    // Reports stale only when the manager is still alive and gives exactly kSnapshotStatusStale.
    return manager && manager->activatedSnapshotStatusOfSDKName(SDKName()) == APMEManager::kSnapshotStatusStale;
}

void APMEClient::resetToDefaults() {
    // Without a live manager the reset is skipped silently.
    if (auto manager = manager_.lock()) manager->resetToDefaultsOfSDKName(SDKName());
}

std::shared_ptr<APMEExperimentObserverDelegate> APMEClient::delegate() const {
    std::lock_guard lock(delegateMutex_);
    // Null once the delegate has been released or was never set.
    return delegate_.lock();
}

void APMEClient::setDelegate(std::weak_ptr<APMEExperimentObserverDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}
