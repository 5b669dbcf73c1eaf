/*
 * Keeps the experiment state that every registered SDK reads: the clients with their default
 * flags, and each SDK's activated, pending and launched snapshot. A serial background queue owns
 * the snapshot and default-flag maps, which are touched only inside blocks run on it.
 * registryMutex_ guards the client map, so task-manager callbacks can read it without the queue.
 * Public reads wait on the queue synchronously, while registration and task-manager results are
 * applied asynchronously. Persistence goes through the task manager, which reports back through
 * the taskManager delegate methods.
 */
#include "analytics/interface/APMEManager.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/interface/APMEClient.h"
#include "analytics/interface/APMEDatabase.h"
#include "analytics/interface/APMEExperimentRequestBuilder.h"
#include "analytics/interface/APMEMonitor.h"
#include "analytics/interface/APMESDKProperty.h"
#include "analytics/proto/APMPBFlag.h"
#include "analytics/proto/APMPBFlagFunctions.h"
#include "runtime/Runtime.h"

namespace {

// activatedSnapshotStatusOfSDKName treats timestamps at or below this as unset.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Lives in the runtime's shared storage, so each runtime builds and starts its manager exactly
// once.
struct ManagerSlot {
    std::once_flag once;
    std::shared_ptr<APMEManager> manager;
};

}  // namespace

// The first caller creates the manager and starts its task manager; later callers get the same
// instance.
std::shared_ptr<APMEManager> APMEManager::sharedInstance() {
    auto slot = rt::Runtime::current().shared<ManagerSlot>();
    std::call_once(slot->once, [&] {
        slot->manager = initWithTaskManager(APMETaskManager::init());
        slot->manager->taskManager_->startTaskManager();
    });
    return slot->manager;
}

// The task manager is not started here; only sharedInstance starts it.
std::shared_ptr<APMEManager> APMEManager::initWithTaskManager(std::shared_ptr<APMETaskManager> taskManager) {
    std::shared_ptr<APMEManager> manager(new APMEManager());
    manager->queue_ = rt::Runtime::current().makeSerialQueue(kQueueLabel, rt::QoS::Background);
    manager->taskManager_ = std::move(taskManager);
    manager->taskManager_->setDelegate(manager);
    return manager;
}

APMEManager::~APMEManager() = default;

std::shared_ptr<APMEMonitor> APMEManager::monitor() { return APMEMonitor::shared(); }

// Drops the last three characters and parses the rest: version text "12003000" gives 12003, and
// text shorter than four characters gives 0.
std::int64_t APMEManager::version() {
    const std::string text = kVersionText;
    if (text.size() < 4) return 0;
    return std::stoll(text.substr(0, text.size() - 3));
}

// MARK: - Queue

void APMEManager::dispatchAsyncOnSerialQueue(std::function<void()> block) const {
    // Only exceptions derived from std::exception are caught and logged, so such a failure in one
    // block does not escape onto the queue.
    queue_->async([block = std::move(block)] {
        try {
            block();
        } catch (const std::exception& exception) {
            monitor()->logWithLevel(int{kLevelCritical}, 800017, "Exception on async Experimentation serial queue",
                                    std::string(exception.what()));
        }
    });
}

void APMEManager::dispatchSyncOnSerialQueue(const std::function<void()>& block) const {
    // Capturing the block by reference holds because sync returns only after the block has run.
    queue_->sync([&] {
        try {
            block();
        } catch (const std::exception& exception) {
            monitor()->logWithLevel(int{kLevelCritical}, 800018, "Exception on sync Experimentation serial queue",
                                    std::string(exception.what()));
        }
    });
}

// Returns a copy made under the lock, so callers can iterate without holding registryMutex_.
std::map<std::string, std::shared_ptr<APMEClient>> APMEManager::registeredClients() const {
    std::lock_guard lock(registryMutex_);
    return registeredClientsBySDKName_;
}

std::shared_ptr<APMEClient> APMEManager::registeredClient(const std::string& SDKName) const {
    std::lock_guard lock(registryMutex_);
    auto it = registeredClientsBySDKName_.find(SDKName);
    return it == registeredClientsBySDKName_.end() ? nullptr : it->second;
}

// MARK: - Registration

std::shared_ptr<APMEFlagSource> APMEManager::registerSDKProperty(const std::string& name, std::int64_t version,
                                                                 const std::map<std::string, rt::Value>& defaultFlags) {
    // Builds the property from the name and version, then registers it like any other.
    auto property = APMESDKProperty::initWithName(name);
    property->setVersion(version);
    return registerSDKProperty(property, defaultFlags);
}

std::shared_ptr<APMEClient> APMEManager::registerSDKProperty(const std::shared_ptr<APMESDKProperty>& property,
                                                             const std::map<std::string, rt::Value>& defaultFlags) {
    auto log = monitor();
    if (!property) {
        log->logWithLevel(kLevelFault, 800000, "Cannot register client with a nil SDK property");
        return nullptr;
    }
    const std::string name = property->name();
    if (name.empty()) {
        log->logWithLevel(kLevelFault, 800001, "Cannot register experiment client with no SDK name");
        return nullptr;
    }
    // Every default is converted to a flag first; one invalid value refuses the whole
    // registration, and nothing is recorded.
    std::map<std::string, std::shared_ptr<const APMPBFlag>> flags;
    for (const auto& [flagName, value] : defaultFlags) {
        std::shared_ptr<const APMPBFlag> flag = APMPBFlagWithNameAndValue(rt::Value(flagName), value, log.get());
        if (!flag) {
            log->logWithLevel(kLevelFault, 800002, "Cannot register experiment client invalid flags. Flag name, value", flagName,
                              APMLogContext::other(value.toJSON()));
            return nullptr;
        }
        flags.emplace(flagName, std::move(flag));
    }
    std::vector<std::shared_ptr<const APMPBFlag>> flagList;
    for (const auto& [flagName, flag] : flags) flagList.push_back(flag);
    // The client is created and returned at once, while the maps are updated later on queue_; a
    // synchronous read queued after this block sees the registration.
    auto client = APMEClient::initWithSDKProperty(property, flagList, weak_from_this());
    if (!client) {
        log->logWithLevel(int{kLevelCritical}, 800004, "Cannot register client. SDK name", name);
        return nullptr;
    }
    std::weak_ptr<APMEManager> weakSelf = weak_from_this();
    dispatchAsyncOnSerialQueue([weakSelf, name, client, flags, property] {
        auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->registryMutex_);
            // Registering a name again replaces its client, its default flags and its request
            // property.
            if (self->registeredClientsBySDKName_.count(name)) {
                monitor()->logWithLevel(
                    int{kLevelWarning}, 800003, "Registered an SDK that has already registered. Default flags will be overwritten. SDK name",
                    name);
            }
            self->registeredClientsBySDKName_.insert_or_assign(name, client);
        }
        self->defaultFlagsBySDKName_.insert_or_assign(name, flags);
        APMEExperimentRequestBuilder::sharedInstance()->addSDKProperty(property);
        monitor()->logWithLevel(kLevelVerbose, 800005, "Registered client");
    });
    return client;
}

std::shared_ptr<APMEClient> APMEManager::clientForSDKName(const std::string& SDKName) {
    std::shared_ptr<APMEClient> client;
    // Waits on queue_, so a registration queued earlier is visible.
    dispatchSyncOnSerialQueue([&] { client = registeredClient(SDKName); });
    return client;
}

// MARK: - Reads

std::vector<std::int64_t> APMEManager::experimentIDs() const {
    std::vector<std::int64_t> ids;
    dispatchSyncOnSerialQueue([&] {
        for (const auto& [name, client] : registeredClients()) {
            // Skips clients with a diversion key; the others' activated experiment IDs are
            // returned sorted, and repeats across SDKs are kept.
            if (!client->SDKProperty()->diversionKey().empty()) continue;
            auto activated = activatedSnapshotsBySDKName_.find(name);
            if (activated == activatedSnapshotsBySDKName_.end()) continue;
            for (const auto& [experimentID, experiment] : activated->second.experimentsByExperimentID()) {
                ids.push_back(experimentID);
            }
        }
    });
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<rt::Value> APMEManager::flagValueForFlagName(const std::string& flagName, const std::string& SDKName) {
    auto log = monitor();
    // Empty names are refused before the queue is involved.
    if (SDKName.empty()) {
        log->logWithLevel(kLevelFault, 800010, "Cannot retrieve flag value for empty SDK name");
        return std::nullopt;
    }
    if (flagName.empty()) {
        log->logWithLevel(kLevelFault, 800011, "Cannot retrieve flag value for empty flag name");
        return std::nullopt;
    }
    std::optional<rt::Value> value;
    dispatchSyncOnSerialQueue([&] {
        if (!registeredClient(SDKName)) {
            log->logWithLevel(kLevelWarning, 800012, "SDK is not registered yet");
            return;
        }
        auto defaults = defaultFlagsBySDKName_.find(SDKName);
        if (defaults == defaultFlagsBySDKName_.end()) {
            log->logWithLevel(kLevelWarning, 800013, "Cannot get flag for unregistered SDK. SDK name, flag name", SDKName, flagName);
            return;
        }
        // Asks each source for the flag as a number, in the order activated, launched, default;
        // when a source yields no value, the next one is tried.
        const auto fromSnapshot = [&](const std::map<std::string, APMESnapshot>& snapshots) -> std::optional<rt::Value> {
            auto it = snapshots.find(SDKName);
            if (it == snapshots.end()) return std::nullopt;
            return APMPBFlagValueAsNumber(it->second.flagByName(flagName));
        };
        log->logWithLevel(kLevelVerbose, 800015, "Looking for activated flag. SDK name, flag name, activated snapshot", SDKName,
                          flagName, activatedSnapshotsBySDKName_.count(SDKName) != 0);
        if ((value = fromSnapshot(activatedSnapshotsBySDKName_))) return;
        log->logWithLevel(kLevelVerbose, 800016, "Cannot find activated flag. Looking for launched flag. SDK name, flag name, launched flag",
                          SDKName, flagName, launchedSnapshotsBySDKName_.count(SDKName) != 0);
        if ((value = fromSnapshot(launchedSnapshotsBySDKName_))) return;
        // An unregistered SDK, or one with no default of that name, gets no value at all.
        auto flag = defaults->second.find(flagName);
        if (flag == defaults->second.end()) {
            log->logWithLevel(kLevelVerbose, 800014, "No default flag value. SDK name, flag name", SDKName, flagName);
            return;
        }
        value = APMPBFlagValueAsNumber(flag->second.get());
        log->logWithLevel(kLevelVerbose, 800019, "Cannot find launched flag. Returned the default flag value. SDK name, flag name, default flag",
                          SDKName, flagName, APMLogContext::other(value ? value->toJSON() : "nil"));
    });
    return value;
}

std::int64_t APMEManager::activatedSnapshotStatusOfSDKName(const std::string& SDKName) {
    if (SDKName.empty()) {
        monitor()->logWithLevel(kLevelFault, 800024, "Cannot check activated snapshot for empty SDK Name");
        return kSnapshotStatusInvalid;
    }
    std::int64_t status = kSnapshotStatusInvalid;
    dispatchSyncOnSerialQueue([&] {
        if (!registeredClient(SDKName)) return;
        auto it = activatedSnapshotsBySDKName_.find(SDKName);
        // An activated snapshot with a timestamp at or below epsilon counts as none.
        if (it == activatedSnapshotsBySDKName_.end() || it->second.timestamp() <= kEpsilon) {
            status = kSnapshotStatusNone;
            return;
        }
        // The absolute difference treats a future timestamp like a past one. With the snapshot
        // stamped at 1000, an age exactly equal to kStaleSnapshotInterval is fresh, and one second
        // more is stale.
        const double age = std::fabs(it->second.timestamp() - rt::Runtime::current().clock().now());
        status = age > APMEDatabase::kStaleSnapshotInterval ? kSnapshotStatusStale : kSnapshotStatusFresh;
    });
    return status;
}

// MARK: - Changes

bool APMEManager::activateSnapshotOfSDK(const std::optional<std::string>& SDKName, APMError* error) {
    auto log = monitor();
    // A missing name fails with code 1, and so does an empty one; each is logged and returns false
    // without touching the queue.
    if (!APMCheckNotNil(SDKName, error, 1, "SDK name cannot be nil")) {
        log->logWithLevel(kLevelWarning, 800021, "Cannot activate a pending snapshot for a nil SDK name");
        return false;
    }
    if (!APMCheckNonZero(static_cast<std::int64_t>(SDKName->size()), error, 1, "SDK name cannot be empty")) {
        log->logWithLevel(kLevelWarning, 800022, "Cannot activate a pending snapshot for an empty SDK name");
        return false;
    }
    const std::string& name = *SDKName;
    bool activated = false;
    dispatchSyncOnSerialQueue([&] {
        // Only the in-memory pending snapshot is used; when there is none, nothing is activated
        // and false is returned.
        auto pending = pendingSnapshotsBySDKName_.find(name);
        if (pending == pendingSnapshotsBySDKName_.end()) {
            log->logWithLevel(int{kLevelWarning}, 800023, "No pending snapshot to activate. SDK name", name);
            return;
        }
        // One timestamp serves both the in-memory snapshot and the task manager's write, so the
        // stored activation matches what readers see.
        const double now = rt::Runtime::current().clock().now();
        auto snapshot = APMESnapshot::initWithSDKName(name, {});
        if (!snapshot) return;
        snapshot->setTimestamp(now);
        // Flags of all non-zero experiments merge into one activated snapshot under their
        // experiment IDs, and an ID-0 experiment replaces the launched snapshot. Without an ID-0
        // experiment the launched snapshot is kept, while the activated one is replaced even when
        // no flags were added.
        for (const APMEExperiment* experiment : pending->second.experiments()) {
            if (experiment->experimentID() != 0) {
                snapshot->addFlags(experiment->flags(), experiment->experimentID());
            } else if (auto launched = APMESnapshot::initWithSDKName(name, {*experiment})) {
                launchedSnapshotsBySDKName_.insert_or_assign(name, std::move(*launched));
            }
        }
        activatedSnapshotsBySDKName_.insert_or_assign(name, std::move(*snapshot));
        // Moved out before the erase, because erasing the map entry destroys its value.
        APMESnapshot taken = std::move(pending->second);
        pendingSnapshotsBySDKName_.erase(pending);
        taskManager_->activatePendingSnapshot(taken, now);
        log->logWithLevel(kLevelVerbose, 800028, "Successfully activated a snapshot of SDK");
        activated = true;
    });
    return activated;
}

void APMEManager::resetToDefaultsOfSDKName(const std::string& SDKName) {
    if (SDKName.empty()) {
        monitor()->logWithLevel(kLevelFault, 800025, "Cannot reset to defaults for empty SDK Name");
        return;
    }
    dispatchSyncOnSerialQueue([&] {
        // Drops only the activated snapshot; launched and pending stay, so lookups fall back to
        // the launched flag and then the default. With no activated snapshot, only the log
        // happens.
        auto it = activatedSnapshotsBySDKName_.find(SDKName);
        if (it == activatedSnapshotsBySDKName_.end()) {
            monitor()->logWithLevel(kLevelFault, 800026, "Cannot reset to defaults for unregistered SDK name");
            return;
        }
        activatedSnapshotsBySDKName_.erase(it);
        taskManager_->resetToDefaultsForSDKName(SDKName);
        monitor()->logWithLevel(int{kLevelVerbose}, 800027, "Reset all experiments to default. SDK name", SDKName);
    });
}

void APMEManager::reset() { dropSnapshots(&APMETaskManager::reset); }

void APMEManager::clearAndDelete() { dropSnapshots(&APMETaskManager::clearAndDelete); }

// The task manager's persistent step runs first, then memory is cleared on the same queue; the
// caller does not wait for either.
void APMEManager::dropSnapshots(void (APMETaskManager::*persist)()) {
    std::weak_ptr<APMEManager> weakSelf = weak_from_this();
    dispatchAsyncOnSerialQueue([weakSelf, persist] {
        auto self = weakSelf.lock();
        if (!self) return;
        ((*self->taskManager_).*persist)();
        // Registrations and default flags stay.
        self->activatedSnapshotsBySDKName_.clear();
        self->pendingSnapshotsBySDKName_.clear();
        self->launchedSnapshotsBySDKName_.clear();
    });
}

// MARK: - Task manager

bool APMEManager::taskManagerShouldFetchExperiments(APMETaskManager&) {
    // Fetching is wanted when any client has no delegate or its delegate asks for it; with no
    // registered clients the answer is false. It reads the locked copy, so it does not need
    // queue_.
    for (const auto& [name, client] : registeredClients()) {
        auto delegate = client->delegate();
        if (!delegate || delegate->shouldFetchExperiments()) return true;
    }
    return false;
}

void APMEManager::taskManagerDidStart(APMETaskManager&, const std::vector<APMESnapshot>& activated,
                                      const std::vector<APMESnapshot>& pending,
                                      const std::vector<APMESnapshot>& launched) {
    std::weak_ptr<APMEManager> weakSelf = weak_from_this();
    dispatchAsyncOnSerialQueue([weakSelf, activated, pending, launched] {
        auto self = weakSelf.lock();
        if (!self) return;
        // Copies each snapshot in by SDK name; a later one with the same name replaces an earlier
        // one.
        const auto store = [](const std::vector<APMESnapshot>& snapshots, std::map<std::string, APMESnapshot>& into) {
            for (const auto& snapshot : snapshots) into.insert_or_assign(snapshot.SDKName(), snapshot.copy());
        };
        store(activated, self->activatedSnapshotsBySDKName_);
        store(pending, self->pendingSnapshotsBySDKName_);
        store(launched, self->launchedSnapshotsBySDKName_);
    });
}

void APMEManager::taskManagerDidFinishFetching(APMETaskManager&, const std::vector<APMESnapshot>& snapshots,
                                               const std::map<std::string, APMError>& errors) {
    // With nothing to record or report, it returns without queuing any work.
    if (snapshots.empty() && errors.empty()) {
        monitor()->logWithLevel(kLevelWarning, 800020, "No pending snapshots to notify the clients");
        return;
    }
    std::weak_ptr<APMEManager> weakSelf = weak_from_this();
    dispatchAsyncOnSerialQueue([weakSelf, snapshots, errors] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::vector<APMESnapshot> manual;
        for (const auto& snapshot : snapshots) {
            APMESnapshot copy = snapshot.copy();
            auto client = self->registeredClient(copy.SDKName());
            // A snapshot for a client with a delegate is marked manual and written back as pending
            // through the task manager; every snapshot replaces the SDK's in-memory pending one.
            if (client && client->delegate()) {
                copy.setManuallyActivated(true);
                manual.push_back(copy);
            }
            self->pendingSnapshotsBySDKName_.insert_or_assign(copy.SDKName(), std::move(copy));
        }
        for (const auto& [name, error] : errors) {
            auto client = self->registeredClient(name);
            auto delegate = client ? client->delegate() : nullptr;
            // Errors reach the delegate on queue_, not on the main queue; an SDK without a client
            // or delegate gets none.
            if (delegate) delegate->clientDidReceiveFetchError(error.debugDescription());
        }
        // Only the manual snapshots are persisted here, sent in one batch after the loop.
        if (!manual.empty()) self->taskManager_->upsertPendingSnapshots(manual);
    });
}

void APMEManager::taskManagerDidUpsertPendingSnapshots(APMETaskManager&, const std::vector<APMESnapshot>& snapshots) {
    for (const auto& snapshot : snapshots) {
        auto client = registeredClient(snapshot.SDKName());
        auto delegate = client ? client->delegate() : nullptr;
        if (!delegate) {
            monitor()->logWithLevel(
                int{kLevelFault}, 800021,
                "Cannot notify new snapshot for SDK because the delegate does not implement -clientDidReceiveNewSnapshot:",
                snapshot.SDKName());
            continue;
        }
        std::weak_ptr<APMEExperimentObserverDelegate> weakDelegate = delegate;
        // The delegate is notified asynchronously on the main queue and held weakly, so one
        // released in the meantime is skipped.
        rt::Runtime::current().main().async([weakDelegate] {
            if (auto observer = weakDelegate.lock()) observer->clientDidReceiveNewSnapshot();
        });
    }
}
