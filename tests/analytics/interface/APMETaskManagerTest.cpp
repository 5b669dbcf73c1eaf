// The experiment task manager on the virtual clock with a scripted network
// and a real database file: when it fetches (first fetch, success interval,
// retry ladder, back-off, giving up), what an answer does to the stored
// times and snapshots, and answers that must count as failures: bodies that
// do not inflate or decode, and gzip bombs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ExperimentTestSupport.h"
#include "analytics/RecordingMonitor.h"
#include "analytics/interface/APMEDatabase.h"
#include "analytics/interface/APMETaskManager.h"
#include "analytics/proto/APMPBExperimentResponse.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "support/TestRuntime.h"

namespace experimenttest {
namespace {

using analyticstest::RecordingMonitor;

// Seconds in an hour, used for the offsets of the fetch schedule.
constexpr double kHour = 3600;

// shouldFetch answers the fetch question. Each start's three lists replace the previous ones, and
// each finished fetch appends its snapshots while its error map replaces the last. Upsert notices
// are ignored.
class RecordingDelegate final : public APMETaskManagerDelegate {
public:
    bool taskManagerShouldFetchExperiments(APMETaskManager&) override { return shouldFetch; }
    void taskManagerDidStart(APMETaskManager&, const std::vector<APMESnapshot>& activated,
                             const std::vector<APMESnapshot>& pending,
                             const std::vector<APMESnapshot>& launched) override {
        ++starts;
        startedActivated = activated;
        startedPending = pending;
        startedLaunched = launched;
    }
    void taskManagerDidFinishFetching(APMETaskManager&, const std::vector<APMESnapshot>& snapshots,
                                      const std::map<std::string, APMError>& errors) override {
        fetched.push_back(snapshots);
        fetchErrors = errors;
    }
    void taskManagerDidUpsertPendingSnapshots(APMETaskManager&, const std::vector<APMESnapshot>&) override {}

    bool shouldFetch = true;
    int starts = 0;
    std::vector<APMESnapshot> startedActivated, startedPending, startedLaunched;
    std::vector<std::vector<APMESnapshot>> fetched;
    std::map<std::string, APMError> fetchErrors;
};

// All task managers in one test share network_, defaults_ and delegate_, so stored times and
// scripted answers carry over when start() builds a new one.
class APMETaskManagerTest : public testsupport::VirtualRuntimeTest {
protected:
    APMETaskManagerTest() : monitor_(RecordingMonitor::install(RecordingMonitor::silentLogger())) {
        APMRemoteConfig::setEndpoints({"http://collection.test", "http://restricted.test", "http://config.test"});
    }

    // The alarm runs on the same serial worker queue as the task manager. now() is passed as the
    // start time, which the retry ladder uses as its base when nothing has succeeded before.
    std::shared_ptr<APMETaskManager> make(const std::string& path) {
        auto queue = runtime().makeSerialQueue(APMETaskManager::kWorkerQueueLabel);
        auto manager = APMETaskManager::initWithQueue(queue, APMAlarm::initWithDispatchQueue(queue, APMETaskManager::kAlarmName),
                                                      network_, defaults_, path, now());
        manager->setDelegate(delegate_);
        return manager;
    }
    // This replaces taskManager_ and drains, so the start's callbacks and first scheduling are
    // done on return.
    void start(const std::string& path) {
        taskManager_ = make(path);
        taskManager_->startTaskManager();
        drain();
    }
    void start() { start(path_); }

    double now() { return runtime().clock().now(); }
    // A missing key, or a value that is not a double, reads as 0.
    double stored(const char* key) { return defaults_->objectForKey(key).value_or(rt::Value(0.0)).asDouble().value_or(0); }
    bool has(const char* key) { return defaults_->objectForKey(key).has_value(); }
    // The alarm's scheduled time is read inside the worker queue, where the alarm runs. The result
    // is empty when no fetch is scheduled.
    std::optional<double> nextFetch() {
        std::optional<double> at;
        taskManager_->dispatchSyncOnWorkerQueue([&] { at = taskManager_->alarm().scheduledTimestamp(); });
        return at;
    }
    // Runs the clock to the pending fetch and lets its answer arrive.
    void runToNextFetch() {
        // The virtual clock is advanced by exactly the time left to the scheduled fetch. The
        // ASSERT ends the helper early if nothing is scheduled.
        auto at = nextFetch();
        ASSERT_TRUE(at);
        advance(*at - now());
        drain();
    }

    const std::string path_ = (home_.path() / "experiments.sql").string();
    std::shared_ptr<RecordingMonitor> monitor_;
    std::shared_ptr<ScriptedNetwork> network_ = std::make_shared<ScriptedNetwork>();
    std::shared_ptr<APMUserDefaults> defaults_ = std::make_shared<APMUserDefaults>(APMETaskManager::kSuiteName);
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<APMETaskManager> taskManager_;
};

TEST_F(APMETaskManagerTest, FetchTimesFollowTheSuccessIntervalAndTheRetryLadder) {
    const double t = now();
    struct Case {
        const char* what;
        double success;
        double failure;
        bool firstOfProcess;
        double expected;
    };
    // From the cases: on a process's first computation the fetch is four hours after the last
    // success, but no sooner than ten seconds from now. Later, with no failure, it is four hours
    // after success even when that is past. A failure moves it to the next rung of a ladder
    // counted from four hours after success, or from start if nothing succeeded: rungs at 0.5 h
    // and 1.5 h, the last at 31.5 h. For example, success at t-5h gives base t-1h, and a failure
    // at t-20min is past the t-0.5h rung, so the result is t+0.5h. Past the last rung the result
    // is 0.
    const Case cases[] = {
        {"never fetched", 0, 0, true, t + 10},
        {"success an hour ago", t - kHour, 0, true, t + 3 * kHour},
        {"success long ago", t - 30 * kHour, 0, true, t + 10},
        {"success five hours ago, no failure", t - 5 * kHour, 0, false, t - kHour},
        {"failure before the first rung", t - 5 * kHour, t - 40 * 60, false, t - 0.5 * kHour},
        {"failure after the first rung", t - 5 * kHour, t - 20 * 60, false, t + 0.5 * kHour},
        {"failure before the last rung", t - 40 * kHour, t - 4.6 * kHour, false, t - 4.5 * kHour},
        {"failure after the last rung", t - 40 * kHour, t - kHour, false, 0},
        {"never succeeded: rungs from start", 0, t + 2000, false, t + 1.5 * kHour},
    };
    for (const auto& c : cases) {
        auto manager = make(path_);
        // The first call follows the first-of-process rule. A throw-away call with no times makes
        // the checked call follow the later rule.
        if (!c.firstOfProcess) manager->fetchTimeFromLastSuccessfulTimestamp(0, 0);
        EXPECT_DOUBLE_EQ(manager->fetchTimeFromLastSuccessfulTimestamp(c.success, c.failure), c.expected) << c.what;
    }
}

TEST_F(APMETaskManagerTest, ASuccessfulFetchStoresPendingSnapshotsAndWaitsFourHours) {
    // One scripted 200 answer: a gzipped response holding one snapshot.
    network_->answer(200, gzip(responseBytes({snapshotMessage("sdk", {{9, {{"f", 1}}}})})));
    const double started = now();
    start();
    EXPECT_EQ(delegate_->starts, 1);
    // The first fetch is kInitialFetchDelay after start, and one second earlier nothing has been
    // posted.
    ASSERT_EQ(nextFetch(), started + APMETaskManager::kInitialFetchDelay);
    advance(APMETaskManager::kInitialFetchDelay - 1);
    EXPECT_TRUE(network_->posts.empty());

    runToNextFetch();
    ASSERT_EQ(network_->posts.size(), 1u);
    // The request goes to the first endpoint plus /sdk-exp.
    EXPECT_EQ(network_->posts[0].url, "http://collection.test/sdk-exp");
    // A success stores the current time and leaves no failure time. The snapshot is handed to the
    // delegate and stored as one pending row, and the next fetch is kFetchInterval away.
    EXPECT_DOUBLE_EQ(stored(APMETaskManager::kFetchSuccessTimestampKey), now());
    EXPECT_FALSE(has(APMETaskManager::kFetchFailureTimestampKey));
    ASSERT_EQ(delegate_->fetched.size(), 1u);
    ASSERT_EQ(delegate_->fetched[0].size(), 1u);
    EXPECT_EQ(delegate_->fetched[0][0].SDKName(), "sdk");
    const auto pending = rowsOf(path_, APMEDatabase::kPendingSnapshotTable);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].experimentIDs, std::vector<std::int64_t>{9});
    EXPECT_EQ(nextFetch(), now() + APMETaskManager::kFetchInterval);
}

TEST_F(APMETaskManagerTest, FailuresClimbTheLadderAndBusyAnswersBackOffTwelveHours) {
    // Two 500 answers, then a 503.
    network_->answer(500);
    network_->answer(500);
    network_->answer(503);
    const double started = now();
    start();
    std::vector<double> fetchOffsets;
    for (int i = 0; i < 3; ++i) {
        runToNextFetch();
        fetchOffsets.push_back(now() - started);
    }
    // The fetches fall at 10 s, 1800 s and 5400 s after start: the first fetch, then the first two
    // rungs counted from start, because nothing has succeeded.
    EXPECT_EQ(fetchOffsets, (std::vector<double>{10, 1800, 5400}));
    // The 503 stores a back-off time and puts the next fetch kBackoffInterval away. Each of the
    // three failed answers raises 820002 once.
    EXPECT_DOUBLE_EQ(stored(APMETaskManager::kFetchBackoffTimestampKey), now());
    EXPECT_EQ(nextFetch(), now() + APMETaskManager::kBackoffInterval);
    const auto codes = monitor_->codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 820002), 3);
}

TEST_F(APMETaskManagerTest, AfterTheLastRungNothingIsScheduledAndTheSuccessTimeGoes) {
    // A success 40 hours old puts every rung in the past: the base is 36 hours ago and the last
    // rung was 4.5 hours ago.
    defaults_->setObject(rt::Value(now() - 40 * kHour), APMETaskManager::kFetchSuccessTimestampKey);
    start();
    runToNextFetch();  // unanswered: a transport failure
    // The failed fetch comes after the last rung, so nothing is scheduled, the success time is
    // removed and 820024 is raised.
    EXPECT_FALSE(nextFetch());
    EXPECT_FALSE(has(APMETaskManager::kFetchSuccessTimestampKey));
    EXPECT_TRUE(monitor_->hasCode(820024));
}

TEST_F(APMETaskManagerTest, AnAcceptedAnswerThatCannotBeReadIsAFailedFetch) {
    // This is one byte more than kMaxInflatedResponseBytes of zeros, gzipped into a small body;
    // inflating it must stop at the cap.
    std::vector<std::uint8_t> bomb = gzip(std::vector<std::uint8_t>(APMETaskManager::kMaxInflatedResponseBytes + 1, 0));
    auto truncated = gzip(responseBytes({snapshotMessage("sdk", {{9, {{"f", 1}}}})}));
    // The body is cut to half its length, so inflating ends early.
    truncated.resize(truncated.size() / 2);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> body;
        std::int64_t logged;
    };
    const Case cases[] = {
        {"not gzip", {'h', 'e', 'l', 'l', 'o'}, 820023},
        {"truncated gzip", truncated, 820023},
        {"gzip bomb", bomb, 820023},
        {"inflates to the cap, no message", gzip(std::vector<std::uint8_t>(APMETaskManager::kMaxInflatedResponseBytes, 0)),
         820028},
        {"gzip of no message", gzip({0x0a, 0x05, 0x01}), 820028},
    };
    for (const auto& c : cases) {
        // Each case clears the stored times, and later the monitor's reports, so every start is a
        // first fetch with no history and its codes are its own.
        defaults_->clearAllData();
        network_->answer(200, c.body);
        const double started = now();
        start();
        runToNextFetch();
        EXPECT_TRUE(monitor_->hasCode(c.logged)) << c.what;
        // Up to the cap a body inflates; only its decoding fails.
        if (c.logged == 820028) {
            EXPECT_FALSE(monitor_->hasCode(820023)) << c.what;
        }
        // Every case counts as a failure: no success time, a failure time of now, no back-off, the
        // next fetch at the first rung kRetryBaseInterval after start, and nothing handed to the
        // delegate.
        EXPECT_FALSE(has(APMETaskManager::kFetchSuccessTimestampKey)) << c.what;
        EXPECT_DOUBLE_EQ(stored(APMETaskManager::kFetchFailureTimestampKey), now()) << c.what;
        EXPECT_FALSE(has(APMETaskManager::kFetchBackoffTimestampKey)) << c.what;
        EXPECT_EQ(nextFetch(), started + APMETaskManager::kRetryBaseInterval) << c.what;
        EXPECT_TRUE(delegate_->fetched.empty()) << c.what;
        monitor_->reports.clear();
    }
}

TEST_F(APMETaskManagerTest, AnswersBecomeSnapshotsAndPerSDKErrors) {
    // Each per-SDK answer is a name, a status and optional experiments. a has a nameless flag, d
    // repeats experiment ID 5, and one answer has no name; the list of snapshots is empty.
    const auto bytes = responseBytes({}, {{"a", 1, std::vector<ExperimentSpec>{{4, {{"f", 1}, {"", 2}}}}},
                                          {"b", 2, std::nullopt},
                                          {"c", 3, std::nullopt},
                                          {"d", 9, std::vector<ExperimentSpec>{{5, {{"g", 1}}}, {5, {{"h", 2}}}}},
                                          {"e", 0, std::nullopt},
                                          {"", 1, std::vector<ExperimentSpec>{{6, {{"i", 1}}}}},
                                          {"f", std::nullopt, std::nullopt}});
    auto response = APMPBExperimentResponse::initWithBuffer(bytes);
    ASSERT_TRUE(response);
    start();
    auto errors = taskManager_->errorsFromExperimentResponse(response.get());
    ASSERT_TRUE(errors);
    std::map<std::string, std::int64_t> codes;
    for (const auto& [name, error] : *errors) {
        EXPECT_EQ(error.domain, kAPMEErrorDomain);
        codes[name] = error.code;
    }
    // Per the expected map, statuses 1, 2 and 3 give codes -2, -3 and -4, and status 9 gives -1.
    // Status 0, no status, or no name gives no error.
    EXPECT_EQ(codes, (std::map<std::string, std::int64_t>{{"a", -2}, {"b", -3}, {"c", -4}, {"d", -1}}));

    // Snapshots come from the per-SDK answers when the list of snapshots is
    // empty; one without any name cannot be made.
    auto snapshots = taskManager_->experimentSnapshotsFromExperimentResponse(response.get());
    ASSERT_TRUE(snapshots);
    // Only a and d carry experiments under a name, so two snapshots result, in answer order.
    ASSERT_EQ(snapshots->size(), 2u);
    EXPECT_EQ((*snapshots)[0].SDKName(), "a");
    // The nameless flag is refused, the named one kept.
    const auto& a = (*snapshots)[0].experimentsByExperimentID().at(4);
    EXPECT_EQ(a.flags().size(), 1u);
    EXPECT_NE(a.flagWithName("f"), nullptr);
    // A repeated experiment ID: the later one holds.
    const auto& d = (*snapshots)[1].experimentsByExperimentID();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NE(d.at(5).flagWithName("h"), nullptr);
    EXPECT_TRUE(monitor_->hasCode(870006));
    EXPECT_TRUE(monitor_->hasCode(820016));

    // A null response and empty data both give no snapshots, and empty data also raises 820025.
    EXPECT_FALSE(taskManager_->experimentSnapshotsFromExperimentResponse(nullptr));
    EXPECT_FALSE(taskManager_->experimentSnapshotsFromData({}));
    EXPECT_TRUE(monitor_->hasCode(820025));
}

TEST_F(APMETaskManagerTest, StartActivatesWaitingSnapshotsAndADatabaseThatCannotOpenKeepsItInert) {
    {
        auto database = APMEDatabase::initWithPath(path_);
        APMError error;
        ASSERT_TRUE(database->upsertPendingExperimentSnapshots({*snapshot("sdk", {{0, {{"l", 1}}}, {3, {{"f", 1}}}})},
                                                               &error));
    }
    ASSERT_TRUE(execute(path_, "INSERT INTO pending_snapshot_table VALUES ('broken', x'0a05ff', 1.0, 0);"));
    // The start activates the pending snapshot: experiment 3 goes to the activated list and
    // experiment 0 to the launched list. The undecodable row is dropped with report 820009, and
    // nothing is left pending.
    start();
    ASSERT_EQ(delegate_->starts, 1);
    ASSERT_EQ(delegate_->startedActivated.size(), 1u);
    EXPECT_EQ(delegate_->startedActivated[0].experimentsByExperimentID().count(3), 1u);
    ASSERT_EQ(delegate_->startedLaunched.size(), 1u);
    EXPECT_TRUE(delegate_->startedPending.empty());
    EXPECT_TRUE(monitor_->hasCode(820009));

    const auto folder = home_.path() / "folder";
    std::filesystem::create_directories(folder);
    network_->posts.clear();
    // Starting over a directory schedules nothing and posts nothing in 24 hours. It never calls
    // the delegate's start, so starts stays 1.
    start(folder.string());
    EXPECT_FALSE(nextFetch());
    advance(24 * kHour);
    EXPECT_TRUE(network_->posts.empty());
    EXPECT_EQ(delegate_->starts, 1);
}

TEST_F(APMETaskManagerTest, AClientThatDoesNotWantAFetchPostponesItByFourHours) {
    // When the delegate declines, the due fetch posts nothing, yet it is recorded as a success at
    // now, so the next fetch is kFetchInterval away.
    delegate_->shouldFetch = false;
    start();
    runToNextFetch();
    EXPECT_TRUE(network_->posts.empty());
    EXPECT_DOUBLE_EQ(stored(APMETaskManager::kFetchSuccessTimestampKey), now());
    EXPECT_EQ(nextFetch(), now() + APMETaskManager::kFetchInterval);
}

}  // namespace
}  // namespace experimenttest
