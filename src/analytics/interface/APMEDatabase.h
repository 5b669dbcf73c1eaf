#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/foundation/APMError.h"
#include "analytics/interface/APMESnapshot.h"

class APMPBSnapshot;
class APMSqliteStore;

// The experiment client's SQLite file: per SDK one pending (received, not
// yet activated), one activated (experiments with non-zero IDs) and one
// launched (experiment 0) snapshot. Used on the experiment worker queue only.
class APMEDatabase {
public:
    static constexpr const char* kPendingSnapshotTable = "pending_snapshot_table";
    static constexpr const char* kActivatedSnapshotTable = "activated_snapshot_table";
    static constexpr const char* kLaunchedSnapshotTable = "launched_snapshot_table";
    static constexpr const char* kSDKNameColumn = "sdk_name";
    static constexpr const char* kSnapshotProtoColumn = "snapshotProto";
    static constexpr const char* kTimestampColumn = "timestamp";
    static constexpr const char* kManuallyActivatedColumn = "manually_activated";
    static constexpr std::int64_t kTableLimit = 100000;
    // An activated snapshot this old is dropped at start, and one older is
    // stale to its client.
    static constexpr double kStaleSnapshotInterval = 259200;

    // Nothing (logged) when the file cannot be opened or its tables made.
    static std::unique_ptr<APMEDatabase> initWithPath(const std::string& path);
    ~APMEDatabase();

    bool initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath);
    bool ensureAllTables();
    void closeAndDelete();
    void reset();
    bool performTransaction(const std::function<bool()>& block);

    std::optional<std::vector<APMESnapshot>> fetchAllActivatedSnapshots(APMError* error);
    std::optional<std::vector<APMESnapshot>> fetchAllPendingSnapshots(APMError* error);
    std::optional<std::vector<APMESnapshot>> fetchAllLaunchedSnapshots(APMError* error);

    bool activateSnapshot(const APMESnapshot* snapshot, double timestamp, APMError* error);
    bool deleteActivatedExperimentsOfSDKName(const std::string& SDKName, APMError* error);
    bool deletePendingExperimentsOfSDKName(const std::string& SDKName, APMError* error);
    bool deleteLaunchedExperimentSDKName(const std::string& SDKName, APMError* error);
    bool deleteStaleActivatedSnapshots(APMError* error);
    bool upsertPendingExperimentSnapshots(const std::vector<APMESnapshot>& snapshots, APMError* error);
    bool activatePendingSnapshotsAutomatically(APMError* error);

    bool upsertSnapshot(const APMPBSnapshot& snapshot, const std::string& tableName, double timestamp,
                        std::optional<bool> manuallyActivated, APMError* error);
    std::optional<std::vector<APMESnapshot>> allDataTypesFromTableWithName(const std::string& tableName,
                                                                           std::int64_t tableLimit, APMError* error);
    bool deleteExperimentsOfSDKName(const std::string& SDKName, const std::string& tableName, APMError* error);

private:
    APMEDatabase() = default;
    bool checkOpen(APMError* error) const;

    std::string databasePath_;
    std::unique_ptr<APMSqliteStore> store_;
};
