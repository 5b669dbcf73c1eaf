#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/configuration/APMEManagerSeam.h"
#include "analytics/foundation/APMError.h"
#include "analytics/interface/APMESnapshot.h"
#include "analytics/interface/APMETaskManager.h"

class APMEClient;
class APMEMonitor;
class APMESDKProperty;
class APMPBFlag;

namespace rt {
class Queue;
}

// The process's one experiment manager. SDKs register under a name with
// default flag values and get a client; the manager keeps the activated,
// pending and launched snapshot of every SDK in memory on its serial queue
// and hands the database and the network to its task manager.
class APMEManager final : public APMEManagerSeam,
                          public APMETaskManagerDelegate,
                          public std::enable_shared_from_this<APMEManager> {
public:
    static constexpr const char* kQueueLabel = "APMEExperimentSerialQueue";
    static constexpr const char* kVersionText = "10000000";
    // activatedSnapshotStatusOfSDKName
    static constexpr std::int64_t kSnapshotStatusInvalid = -1;
    static constexpr std::int64_t kSnapshotStatusNone = -2;
    static constexpr std::int64_t kSnapshotStatusFresh = 0;
    static constexpr std::int64_t kSnapshotStatusStale = 1;

    // Made on first use with a task manager of its own, which starts at once.
    static std::shared_ptr<APMEManager> sharedInstance();
    static std::shared_ptr<APMEManager> initWithTaskManager(std::shared_ptr<APMETaskManager> taskManager);
    ~APMEManager() override;
    static std::shared_ptr<APMEMonitor> monitor();
    // The version text without its last three characters.
    static std::int64_t version();

    std::shared_ptr<APMEClient> registerSDKProperty(const std::shared_ptr<APMESDKProperty>& property,
                                                    const std::map<std::string, rt::Value>& defaultFlags);
    std::shared_ptr<APMEClient> clientForSDKName(const std::string& SDKName);
    std::vector<std::int64_t> experimentIDs() const override;
    std::optional<rt::Value> flagValueForFlagName(const std::string& flagName, const std::string& SDKName);
    bool activateSnapshotOfSDK(const std::optional<std::string>& SDKName, APMError* error);
    std::int64_t activatedSnapshotStatusOfSDKName(const std::string& SDKName);
    void resetToDefaultsOfSDKName(const std::string& SDKName);
    void reset() override;
    void clearAndDelete();

    void dispatchAsyncOnSerialQueue(std::function<void()> block) const;
    void dispatchSyncOnSerialQueue(const std::function<void()>& block) const;

    // APMEManagerSeam: the remote settings register their SDK this way.
    std::shared_ptr<APMEFlagSource> registerSDKProperty(const std::string& name, std::int64_t version,
                                                       const std::map<std::string, rt::Value>& defaultFlags) override;

    // APMETaskManagerDelegate, on the task manager's worker queue.
    bool taskManagerShouldFetchExperiments(APMETaskManager& taskManager) override;
    void taskManagerDidStart(APMETaskManager& taskManager, const std::vector<APMESnapshot>& activated,
                             const std::vector<APMESnapshot>& pending,
                             const std::vector<APMESnapshot>& launched) override;
    void taskManagerDidFinishFetching(APMETaskManager& taskManager, const std::vector<APMESnapshot>& snapshots,
                                      const std::map<std::string, APMError>& errors) override;
    void taskManagerDidUpsertPendingSnapshots(APMETaskManager& taskManager,
                                              const std::vector<APMESnapshot>& snapshots) override;

    const std::shared_ptr<APMETaskManager>& taskManager() const { return taskManager_; }

private:
    APMEManager() = default;
    // The registered clients, read from the task manager's queue as well
    // as from this manager's: a copy taken under the registry's lock.
    std::map<std::string, std::shared_ptr<APMEClient>> registeredClients() const;
    std::shared_ptr<APMEClient> registeredClient(const std::string& SDKName) const;
    // Empties the snapshot dictionaries after the task manager's part.
    void dropSnapshots(void (APMETaskManager::*persist)());

    std::shared_ptr<rt::Queue> queue_;
    std::shared_ptr<APMETaskManager> taskManager_;
    // Touched on queue_ only.
    std::map<std::string, APMESnapshot> activatedSnapshotsBySDKName_;
    std::map<std::string, APMESnapshot> pendingSnapshotsBySDKName_;
    std::map<std::string, APMESnapshot> launchedSnapshotsBySDKName_;
    std::map<std::string, std::map<std::string, std::shared_ptr<const APMPBFlag>>> defaultFlagsBySDKName_;
    // Written on queue_, read from both queues.
    mutable std::mutex registryMutex_;
    std::map<std::string, std::shared_ptr<APMEClient>> registeredClientsBySDKName_;
};
