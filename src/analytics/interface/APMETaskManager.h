#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/ZEZAzuviza.h"
#include "analytics/foundation/APMError.h"
#include "analytics/interface/APMESnapshot.h"

class APMAlarm;
class APMConfigStore;
class APMEDatabase;
class APMETaskManager;
class APMPBExperimentResponse;

namespace rt {
class Queue;
}

// The experiment domain of the errors the service reports per SDK.
inline constexpr const char* kAPMEErrorDomain = "com.rureri.analytics.experiments";

// What the task manager tells the experiment manager, on the task manager's
// worker queue.
class APMETaskManagerDelegate {
public:
    virtual ~APMETaskManagerDelegate() = default;
    virtual bool taskManagerShouldFetchExperiments(APMETaskManager& taskManager) = 0;
    virtual void taskManagerDidStart(APMETaskManager& taskManager, const std::vector<APMESnapshot>& activated,
                                     const std::vector<APMESnapshot>& pending,
                                     const std::vector<APMESnapshot>& launched) = 0;
    virtual void taskManagerDidFinishFetching(APMETaskManager& taskManager, const std::vector<APMESnapshot>& snapshots,
                                              const std::map<std::string, APMError>& errors) = 0;
    virtual void taskManagerDidUpsertPendingSnapshots(APMETaskManager& taskManager,
                                                      const std::vector<APMESnapshot>& snapshots) = 0;
};

// The experiment client's slow work, on its own worker queue: the database,
// the fetch schedule (success interval, doubling retry ladder, back-off) and
// the fetch itself.
class APMETaskManager : public std::enable_shared_from_this<APMETaskManager> {
public:
    static constexpr const char* kWorkerQueueLabel = "APMExperimentWorkerQueue";
    static constexpr const char* kAlarmName = "APMExperimentAlarm";
    static constexpr const char* kSuiteName = "APMExperimentSuiteName";
    static constexpr const char* kDatabaseName = "rureri-experiments.sql";
    static constexpr const char* kEndpointPath = "/sdk-exp";
    static constexpr const char* kFetchSuccessTimestampKey = "APMExperimentFetchSuccessTimestamp";
    static constexpr const char* kFetchFailureTimestampKey = "APMExperimentFetchFailureTimestamp";
    static constexpr const char* kFetchBackoffTimestampKey = "APMExperimentFetchBackoffTimestamp";
    // After a successful (or postponed) fetch, the next one.
    static constexpr double kFetchInterval = 4 * 60 * 60;
    // The first fetch of a process waits at least this long after start.
    static constexpr double kInitialFetchDelay = 10;
    // The retry ladder: 0.5, 1, 2, 4, 8 and 16 hours added in turn.
    static constexpr double kRetryBaseInterval = 30 * 60;
    static constexpr int kRetryAttempts = 6;
    // How long a 429 or 503 keeps the service alone.
    static constexpr double kBackoffInterval = 12 * 60 * 60;
    // Run at once, as near as the alarm allows.
    static constexpr double kMinimumDelay = 0.001;
    // No answer of the service comes near this once inflated; more is a
    // fault or a gzip bomb.
    static constexpr std::size_t kMaxInflatedResponseBytes = 16 * 1024 * 1024;

    // The program's task manager: its queue, alarm, network, defaults suite
    // and database file, now as the initialisation time.
    static std::shared_ptr<APMETaskManager> init();
    static std::shared_ptr<APMETaskManager> initWithQueue(std::shared_ptr<rt::Queue> queue,
                                                          std::unique_ptr<APMAlarm> alarm,
                                                          std::shared_ptr<ZEZAzuviza> network,
                                                          std::shared_ptr<APMConfigStore> persistedStorage,
                                                          std::string databasePath, double initTimestamp);
    ~APMETaskManager();

    // Held weakly.
    void setDelegate(std::weak_ptr<APMETaskManagerDelegate> delegate);
    void startTaskManager();
    void startTaskManagerOnWorkerQueue();

    // 0 means give up.
    double fetchTimeFromLastSuccessfulTimestamp(double lastSuccessfulTimestamp, double lastFailedTimestamp);
    void scheduleFetchingExperimentsOnWorkerQueue();
    void postponeFetchExperiments();
    void fetchExperiments();
    // The body already inflated; nothing when an answer's body could not be.
    void handleFetchingExperimentsResponse(const std::optional<ZEZAzuviza::HTTPResponse>& response,
                                           const std::optional<std::vector<std::uint8_t>>& data,
                                           const std::optional<APMError>& error);

    std::optional<std::vector<APMESnapshot>> experimentSnapshotsFromExperimentResponse(
        const APMPBExperimentResponse* response);
    std::optional<std::map<std::string, APMError>> errorsFromExperimentResponse(const APMPBExperimentResponse* response);
    std::optional<std::vector<APMESnapshot>> experimentSnapshotsFromData(const std::vector<std::uint8_t>& data);

    void activatePendingSnapshot(const std::optional<APMESnapshot>& snapshot, double timestamp);
    void resetToDefaultsForSDKName(const std::string& SDKName);
    void upsertPendingSnapshots(const std::vector<APMESnapshot>& snapshots);
    void reset();
    void clearAndDelete();

    void dispatchAsyncOnWorkerQueue(std::function<void()> block);
    void dispatchSyncOnWorkerQueue(const std::function<void()>& block);

    // For the worker queue only.
    APMAlarm& alarm() { return *alarm_; }
    APMEDatabase* database() { return database_.get(); }
    const std::shared_ptr<rt::Queue>& workerQueue() const { return workerQueue_; }

private:
    APMETaskManager() = default;
    void fetchAllSnapshotsOnWorkerQueue();
    void recordFailedFetch(std::int64_t statusCode, const std::optional<APMError>& error);
    void removeTimestamps();
    // The database emptied (and reopened, with a new schedule) or deleted.
    void dropData(bool startAfresh);
    double timestampForKey(const char* key) const;
    void setTimestamp(double timestamp, const char* key);
    void removeKey(const char* key);
    std::shared_ptr<APMETaskManagerDelegate> delegate() const;

    std::shared_ptr<rt::Queue> workerQueue_;
    std::unique_ptr<APMAlarm> alarm_;
    std::shared_ptr<ZEZAzuviza> network_;
    std::shared_ptr<APMConfigStore> persistedStorage_;
    std::string databasePath_;
    std::unique_ptr<APMEDatabase> database_;
    bool hasMadeInitialFetch_ = false;
    double initializationTimestamp_ = 0;
    // Set before start, read on the worker queue.
    std::weak_ptr<APMETaskManagerDelegate> delegate_;
};
