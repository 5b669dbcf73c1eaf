// The experiment manager and its clients on the virtual runtime, with a
// real task manager over a database file and a scripted network: which
// value a flag reads, registration, snapshot status, experiment IDs, and a
// fetched snapshot going pending -> activated by hand or at the next start.

#include <gtest/gtest.h>

#include <filesystem>

#include "ExperimentTestSupport.h"
#include "analytics/RecordingMonitor.h"
#include "analytics/interface/APMEClient.h"
#include "analytics/interface/APMEDatabase.h"
#include "analytics/interface/APMEManager.h"
#include "analytics/interface/APMESDKProperty.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "support/TestRuntime.h"

namespace experimenttest {
namespace {

using analyticstest::RecordingMonitor;

// This delegate double counts new-snapshot callbacks and keeps each fetch error string in order.
// It answers shouldFetchExperiments with shouldFetch, which is true unless a test sets it.
class Observer final : public APMEExperimentObserverDelegate {
public:
    void clientDidReceiveNewSnapshot() override { ++newSnapshots; }
    void clientDidReceiveFetchError(const std::string& error) override { errors.push_back(error); }
    bool shouldFetchExperiments() override { return shouldFetch; }

    int newSnapshots = 0;
    std::vector<std::string> errors;
    bool shouldFetch = true;
};

class APMEManagerTest : public testsupport::VirtualRuntimeTest {
protected:
    APMEManagerTest() : monitor_(RecordingMonitor::install(RecordingMonitor::silentLogger())) {
        // The endpoints are set before the first manager is built; the task manager tests show
        // fetches posted to the first of them.
        APMRemoteConfig::setEndpoints({"http://collection.test", "http://restricted.test", "http://config.test"});
        manager_ = makeManager();
    }
    // Each call builds a new task manager and manager over the same path_, network_ and defaults
    // suite. Calling it again, as the next-start test does, therefore behaves like a later launch
    // reading the same database file.
    std::shared_ptr<APMEManager> makeManager() {
        auto queue = runtime().makeSerialQueue(APMETaskManager::kWorkerQueueLabel);
        auto taskManager = APMETaskManager::initWithQueue(
            queue, APMAlarm::initWithDispatchQueue(queue, APMETaskManager::kAlarmName), network_,
            std::make_shared<APMUserDefaults>(APMETaskManager::kSuiteName), path_, runtime().clock().now());
        return APMEManager::initWithTaskManager(taskManager);
    }
    // diversionKey defaults to empty. drain() runs the registration's queued work before the
    // client is returned, so tests can read values at once.
    std::shared_ptr<APMEClient> registerSDK(const std::string& name, const std::map<std::string, rt::Value>& defaults,
                                            const std::string& diversionKey = "") {
        auto property = APMESDKProperty::initWithName(name);
        property->setDiversionKey(diversionKey);
        auto client = manager_->registerSDKProperty(property, defaults);
        drain();
        return client;
    }
    // Hands the manager snapshots as a start of the task manager would.
    void started(std::vector<APMESnapshot> activated, std::vector<APMESnapshot> launched) {
        // Only activated and launched snapshots are passed; the pending list here is always empty.
        manager_->taskManagerDidStart(*manager_->taskManager(), activated, {}, launched);
        drain();
    }
    // The SDK name defaults to "sdk", the name most tests register.
    std::optional<rt::Value> flag(const std::string& name, const std::string& SDKName = "sdk") {
        return manager_->flagValueForFlagName(name, SDKName);
    }

    const std::string path_ = (home_.path() / "experiments.sql").string();
    std::shared_ptr<RecordingMonitor> monitor_;
    std::shared_ptr<ScriptedNetwork> network_ = std::make_shared<ScriptedNetwork>();
    std::shared_ptr<APMEManager> manager_;
};

TEST_F(APMEManagerTest, AFlagReadsTheActivatedThenTheLaunchedThenTheDefaultValue) {
    auto client = registerSDK("sdk", {{"f", rt::Value(1)}, {"g", rt::Value("text")}});
    ASSERT_TRUE(client);
    // Flag f has three sources: default 1, launched 2 and activated 3. The activated value wins.
    started({*snapshot("sdk", {{7, {{"f", 3}}}})}, {*snapshot("sdk", {{0, {{"f", 2}}}})});
    EXPECT_EQ(client->valueForFlag("f"), rt::Value(3));
    EXPECT_EQ(client->objectForKeyedSubscript(rt::Value("g")), rt::Value("text"));
    EXPECT_FALSE(client->valueForFlag("missing"));
    // A non-string key gives no value and raises report 830003.
    EXPECT_FALSE(client->objectForKeyedSubscript(rt::Value(5)));
    EXPECT_TRUE(monitor_->hasCode(830003));

    // After resetToDefaults, f reads 2, the launched value, not the default 1, so this reset drops
    // only the activated value.
    client->resetToDefaults();
    EXPECT_EQ(client->valueForFlag("f"), rt::Value(2));
    // An unregistered SDK name gives no value and raises report 800012.
    EXPECT_FALSE(flag("f", "unregistered"));
    EXPECT_TRUE(monitor_->hasCode(800012));
}

TEST_F(APMEManagerTest, RegisteringANameAgainKeepsTheSecondClientAndItsDefaults) {
    registerSDK("sdk", {{"f", rt::Value(1)}});
    // The second registration under the same name replaces the first client, and f reads its
    // default of 2. Report 800003 is raised.
    auto second = registerSDK("sdk", {{"f", rt::Value(2)}});
    EXPECT_TRUE(monitor_->hasCode(800003));
    EXPECT_EQ(manager_->clientForSDKName("sdk"), second);
    EXPECT_EQ(flag("f"), rt::Value(2));
    // Refused registrations.
    EXPECT_FALSE(manager_->registerSDKProperty(nullptr, {}));
    EXPECT_FALSE(manager_->registerSDKProperty(APMESDKProperty::initWithName(""), {}));
    EXPECT_FALSE(manager_->registerSDKProperty(APMESDKProperty::initWithName("x"), {{"f", rt::Value::Array{}}}));
    for (std::int64_t code : {800000, 800001, 800002}) EXPECT_TRUE(monitor_->hasCode(code)) << code;
    // The refused flag says why, as critical, before the registration fails.
    ASSERT_TRUE(monitor_->find(850002));
    EXPECT_EQ(monitor_->find(850002)->level, kLevelCritical);
}

TEST_F(APMEManagerTest, StatusAndActivationWithoutAPendingSnapshot) {
    // Before any registration the status is invalid; a registered client with no activated
    // snapshot has status none.
    EXPECT_EQ(manager_->activatedSnapshotStatusOfSDKName("sdk"), APMEManager::kSnapshotStatusInvalid);
    auto client = registerSDK("sdk", {});
    EXPECT_EQ(manager_->activatedSnapshotStatusOfSDKName("sdk"), APMEManager::kSnapshotStatusNone);
    APMError error;
    // With no pending snapshot, activation fails with code 0; with no SDK name it fails with code
    // 1.
    EXPECT_FALSE(manager_->activateSnapshotOfSDK("sdk", &error));
    EXPECT_EQ(error.code, 0);
    EXPECT_FALSE(manager_->activateSnapshotOfSDK(std::nullopt, &error));
    EXPECT_EQ(error.code, 1);

    started({*snapshot("sdk", {{7, {{"f", 3}}}})}, {});
    EXPECT_EQ(manager_->activatedSnapshotStatusOfSDKName("sdk"), APMEManager::kSnapshotStatusFresh);
    // 259200 seconds is three days. The snapshot is not stale at that age, but it is one second
    // later.
    advance(259200);
    EXPECT_FALSE(client->hasStaleSnapshot());
    advance(1);
    EXPECT_TRUE(client->hasStaleSnapshot());
}

TEST_F(APMEManagerTest, ExperimentIDsLeaveOutSDKsWithADiversionKeyOfTheirOwn) {
    registerSDK("a", {});
    registerSDK("b", {}, "own-key");
    // SDK b has a diversion key of its own, so its experiment 9 is left out. a's IDs come back
    // sorted, 5 before 42, although they were given as 42 then 5.
    started({*snapshot("a", {{42, {{"f", 1}}}, {5, {{"f", 1}}}}), *snapshot("b", {{9, {{"f", 1}}}})}, {});
    EXPECT_EQ(manager_->experimentIDs(), (std::vector<std::int64_t>{5, 42}));
}

TEST_F(APMEManagerTest, OnlyClientsThatAllItDeclineStopAFetch) {
    auto& taskManager = *manager_->taskManager();
    // With no client registered, the answer is not to fetch.
    EXPECT_FALSE(manager_->taskManagerShouldFetchExperiments(taskManager));
    auto a = registerSDK("a", {});
    auto observer = std::make_shared<Observer>();
    observer->shouldFetch = false;
    a->setDelegate(observer);
    EXPECT_FALSE(manager_->taskManagerShouldFetchExperiments(taskManager));
    // b has no delegate and counts as wanting a fetch, so a's refusal alone no longer stops the
    // fetch.
    registerSDK("b", {});
    EXPECT_TRUE(manager_->taskManagerShouldFetchExperiments(taskManager));
}

TEST_F(APMEManagerTest, AFetchedSnapshotWaitsForItsClientThenActivates) {
    auto client = registerSDK("sdk", {{"f", rt::Value(1)}});
    auto observer = std::make_shared<Observer>();
    client->setDelegate(observer);
    // The answer holds one snapshot with experiment 0 (flag l), experiment 12 (flag f) and
    // experiment 13 with no flags. It also holds a per-SDK answer with status 2 for the same SDK,
    // which the task manager maps to error code -3.
    network_->answer(200, gzip(responseBytes({snapshotMessage("sdk", {{0, {{"l", 8}}}, {12, {{"f", 5}}}, {13, {}}})},
                                             {{"sdk", 2, std::nullopt}})));
    manager_->taskManager()->startTaskManager();
    drain();
    // The first fetch fires kInitialFetchDelay after start. The drains around the advance let the
    // start, and then the answer, complete.
    advance(APMETaskManager::kInitialFetchDelay);
    drain();
    EXPECT_EQ(observer->newSnapshots, 1);
    ASSERT_EQ(observer->errors.size(), 1u);
    // There is one new-snapshot callback and one error string, and the string must contain the -3
    // code.
    EXPECT_NE(observer->errors[0].find("-3"), std::string::npos) << observer->errors[0];
    // Waiting for its client, and marked so in the database.
    EXPECT_EQ(client->valueForFlag("f"), rt::Value(1));
    const auto pending = rowsOf(path_, APMEDatabase::kPendingSnapshotTable);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].manuallyActivated, 1);

    // A null error pointer is accepted. After activation, f takes experiment 12's value 5 and l
    // takes experiment 0's value 8.
    ASSERT_TRUE(client->activateLatestSnapshot(static_cast<APMError*>(nullptr)));
    drain();
    EXPECT_EQ(client->valueForFlag("f"), rt::Value(5));
    EXPECT_EQ(client->valueForFlag("l"), rt::Value(8));
    // The experiment without flags is stored but not in memory until the
    // next start reads the tables.
    EXPECT_EQ(manager_->experimentIDs(), std::vector<std::int64_t>{12});
    const auto activated = rowsOf(path_, APMEDatabase::kActivatedSnapshotTable);
    ASSERT_EQ(activated.size(), 1u);
    // The activated row keeps both 12 and 13, and the pending row is gone.
    EXPECT_EQ(activated[0].experimentIDs, (std::vector<std::int64_t>{12, 13}));
    EXPECT_TRUE(rowsOf(path_, APMEDatabase::kPendingSnapshotTable).empty());
}

// No delegate is set here, and the fetched snapshot is not activated during this launch, so f
// stays at its default.
TEST_F(APMEManagerTest, ASnapshotNoClientTookIsActivatedAtTheNextStart) {
    registerSDK("sdk", {{"f", rt::Value(1)}});
    network_->answer(200, gzip(responseBytes({snapshotMessage("sdk", {{12, {{"f", 5}}}})})));
    manager_->taskManager()->startTaskManager();
    drain();
    advance(APMETaskManager::kInitialFetchDelay);
    drain();
    EXPECT_EQ(flag("f"), rt::Value(1));

    // A new manager over the same file: its start activates the waiting snapshot without any
    // client asking.
    manager_ = makeManager();
    registerSDK("sdk", {{"f", rt::Value(1)}});
    manager_->taskManager()->startTaskManager();
    drain();
    EXPECT_EQ(flag("f"), rt::Value(5));
    EXPECT_EQ(manager_->experimentIDs(), std::vector<std::int64_t>{12});
}

TEST_F(APMEManagerTest, ResetDropsSnapshotsAndStoredTimesButKeepsRegistrations) {
    auto client = registerSDK("sdk", {{"f", rt::Value(1)}});
    manager_->taskManager()->startTaskManager();
    drain();
    started({*snapshot("sdk", {{7, {{"f", 3}}}})}, {});
    // A second APMUserDefaults on the same suite plants a failure timestamp so the test can see
    // whether reset removes it.
    APMUserDefaults defaults(APMETaskManager::kSuiteName);
    defaults.setObject(rt::Value(1.0), APMETaskManager::kFetchFailureTimestampKey);
    ASSERT_EQ(client->valueForFlag("f"), rt::Value(3));

    // reset returns flags to their defaults, keeps the registration and removes the stored failure
    // time, but keeps the database file. clearAndDelete then removes the file.
    manager_->reset();
    drain();
    EXPECT_EQ(client->valueForFlag("f"), rt::Value(1));
    EXPECT_EQ(manager_->clientForSDKName("sdk"), client);
    EXPECT_FALSE(defaults.objectForKey(APMETaskManager::kFetchFailureTimestampKey));
    EXPECT_TRUE(std::filesystem::exists(path_));

    manager_->clearAndDelete();
    drain();
    EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace experimenttest
