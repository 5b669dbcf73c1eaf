// Upload scheduling and upload on the virtual clock, over a scripted network
// client and the real database file.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>

#include "UploadTestSupport.h"
#include "analytics/MeasurementConfigs.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurementUpload.h"
#include "analytics/engine/APMRawEventMetadata.h"
#include "analytics/engine/ZEZAzuvizaHttpClient.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMDataMD5.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"

using measurementtest::bundlesOfBatch;
using measurementtest::UploadTest;

namespace {

// Where a queued bundle read back carries its retry count.
constexpr std::int32_t kRetryCountSlot = 35;

// Adds the steps these tests repeat to UploadTest: starting an upload on the worker, installing
// settings whose configuration counts as fresh, and reaching the persisted upload timestamps.
class UploadDataTest : public UploadTest {
protected:
    // uploadData runs through onWorker, so it sees the engine's state as the worker does; the
    // scripted client records each request and answers only when the test calls answer or fail.
    void upload() {
        onWorker([](APMMeasurement& measurement) { measurement.uploadData(); });
    }
    void configure(const std::map<std::string, std::string>& settings) {
        // Both steps are asserted, but an ASSERT inside this helper returns only from configure;
        // the calling test goes on.
        auto config = analyticstest::configurationWithSettings(kAppID, settings);
        ASSERT_TRUE(measurement_->remoteConfigInstance()->updateMeasurementConfig(config.get()));
        // A fresh configuration: uploads bundle and do not fetch.
        APMError error;
        ASSERT_TRUE(measurement_->database()->updateRemoteConfigSuccessfulTimestamp(now(), &error));
    }
    std::shared_ptr<APMPersistedConfig> persisted() { return measurement_->persistedConfig(); }
};

TEST_F(UploadDataTest, AnswerDecidesWhetherRowsGoAndWhetherBackOffStarts) {
    // A fresh configuration: an emptied queue asks for no configuration.
    configure({});
    struct Case {
        std::int64_t status;  // 0: no answer at all
        bool accepted;
        bool backOff;
    };
    const Case cases[] = {{200, true, false}, {204, true, false}, {500, false, false},
                          {503, false, true}, {429, false, true}, {0, false, false}};
    // Each case starts from an empty queue and zeroed back-off, failure and success times, so the
    // previous case's answer cannot decide this case's checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        persisted()->setLastBackoffTimestamp(0);
        persisted()->setLastFailedUploadTimestamp(0);
        persisted()->setLastSuccessfulUploadTimestamp(0);
        network_->requests.clear();
        for (const auto& row : queuedBundles()) {
            APMError error;
            measurement_->database()->deleteBundlesWithRowIDs({rt::Value(static_cast<long long>(row.rowID))}, &error);
        }
        const auto first = queueBundle(kAppID, now() - 20);
        const auto second = queueBundle(kAppID, now() - 10);
        upload();

        // Both queued bundles go in one POST to the collection origin's /a path, with no extra
        // headers.
        ASSERT_EQ(network_->requests.size(), 1u);
        const auto& request = network_->requests[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.url, std::string(kCollectionOrigin) + "/a");
        EXPECT_TRUE(request.headers.empty());
        const auto sent = bundlesOfBatch(request.body);
        ASSERT_EQ(sent.size(), 2u);
        for (const auto& bundle : sent) {
            // Each bundle is stamped at send time in milliseconds: a clock reading of 1000.5 s
            // gives 1000500.
            EXPECT_EQ(APMPBGetInt64(bundle.get(), APMBundleSlot::kUploadTimestamp),
                      static_cast<std::int64_t>(now() * 1000));
            EXPECT_EQ(APMPBGetInt64(bundle.get(), APMBundleSlot::kUploadLibraryVersion),
                      APMIdentity::vuzIvadaziravuLibraryVersion());
        }
        EXPECT_TRUE(measurement_->isNetworkRequestPending());
        // The in-flight row IDs keep queue order, first then second, until the answer is handled.
        EXPECT_EQ(measurement_->uploadingBundleIDs(), (std::vector<std::int64_t>{first, second}));
        EXPECT_EQ(network_->timeout, 60);
        // In flight, the upload counts as failed already.
        EXPECT_DOUBLE_EQ(persisted()->lastFailedUploadTimestamp(), now());

        // Moving the clock 2 s past the send time shows that the timestamps checked after drain
        // were written when the answer arrived, not when the request left.
        advance(2);
        if (c.status == 0) {
            network_->fail(0, "The request timed out.");
        } else {
            network_->answer(0, c.status);
        }
        // The answer is handled on the worker queue, so the checks wait until drain has run it.
        drain();

        EXPECT_FALSE(measurement_->isNetworkRequestPending());
        EXPECT_TRUE(measurement_->uploadingBundleIDs().empty());
        // Only 200 and 204 delete the rows. For 500, 503, 429 and no answer, both rows stay and
        // each row's retry count goes from 0 to 1.
        EXPECT_EQ(queuedBundles().size(), c.accepted ? 0u : 2u);
        if (c.accepted) {
            EXPECT_DOUBLE_EQ(persisted()->lastSuccessfulUploadTimestamp(), now());
            EXPECT_EQ(persisted()->lastFailedUploadTimestamp(), 0);
            EXPECT_TRUE(monitor_->hasCode(23044));
        } else {
            EXPECT_DOUBLE_EQ(persisted()->lastFailedUploadTimestamp(), now());
            EXPECT_TRUE(monitor_->hasCode(23043));
            for (const auto& row : queuedBundles()) EXPECT_EQ(APMPBGetInt32(row.bundle.get(), kRetryCountSlot), 1);
        }
        // Only 503 and 429 start a back-off. A 500 or a missing answer is an ordinary failure.
        EXPECT_EQ(persisted()->lastBackoffTimestamp() != 0, c.backOff);
        // Only the one request: nothing is sent again at once.
        EXPECT_EQ(network_->requests.size(), 1u);
        // Cleared so that hasCode in the next case sees only that case's reports.
        monitor_->reports.clear();
    }
}

TEST_F(UploadDataTest, RetryLadderDoublesUntilItPassesTheFailure) {
    // With the default settings the first try comes 15 s after the newest
    // data; each failure pushes it by 1800 s, 3600 s, 7200 s, ... (six steps).
    const double latest = now() - 100;
    // The bundle's time is the newest data, and the ladder counts from it.
    queueBundle(kAppID, latest);
    const double base = latest;
    const double first = base + 15;
    struct Case {
        double failedAfterBase;
        double expected;  // 0: nothing scheduled
    };
    // Cumulative pushes are 1800·(2^k−1) s: 1800, 5400, ..., 113400 after six steps. A failure
    // just before a rung keeps that rung (first+1799 gives first+1800). A failure at the rung
    // moves to the next one (first+1800 gives first+5400). A failure at the last rung,
    // first+113400, gets nothing.
    const Case cases[] = {
        {-1, first},  // the failure is older than the data
        {0, first + 1800},
        {first + 1799 - base, first + 1800},
        {first + 1800 - base, first + 1800 + 3600},
        {first + 1800 * 31 - base, first + 1800 * 63},
        {first + 1800 * 63 - base, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failedAfterBase);
        // A negative offset means that no failure is recorded, which is stored as 0.
        persisted()->setLastFailedUploadTimestamp(c.failedAfterBase < 0 ? 0 : base + c.failedAfterBase);
        // The value starts at −1 so that a call that never ran cannot pass for the 0 case.
        double next = -1;
        onWorker([&](APMMeasurement& measurement) { next = APMMeasurementUpload::nextUploadingTime(measurement); });
        EXPECT_DOUBLE_EQ(next, c.expected);
    }
}

TEST_F(UploadDataTest, TimerUploadsAfterTheInitialDelayAndBackOffPushesItBack) {
    queueBundle(kAppID, now());
    onWorker([](APMMeasurement& measurement) { measurement.updateSchedule(); });
    ASSERT_TRUE(measurement_->alarm()->scheduledTimestamp());
    // The first timer fires 15 s after the newest data, which is the current time here.
    EXPECT_DOUBLE_EQ(*measurement_->alarm()->scheduledTimestamp(), now() + 15);
    // At 14.9 s nothing has gone. Another 0.2 s crosses the 15 s mark and the timer uploads.
    advance(14.9);
    EXPECT_TRUE(network_->requests.empty());
    advance(0.2);
    ASSERT_EQ(network_->requests.size(), 1u);

    // 503: the next try waits for the back-off period, not the retry step.
    network_->answer(0, 503);
    drain();
    const double answeredAt = now();
    ASSERT_TRUE(measurement_->alarm()->scheduledTimestamp());
    // The back-off of 43200 s is measured from the time the 503 was handled, not from when the
    // request was sent.
    EXPECT_DOUBLE_EQ(*measurement_->alarm()->scheduledTimestamp(), answeredAt + 43200);
    // One second short of the back-off's end, no second request has gone; 2 s more and it has.
    advance(43199);
    EXPECT_EQ(network_->requests.size(), 1u);
    advance(2);
    EXPECT_EQ(network_->requests.size(), 2u);
}

// New data while the request is in flight arms the timer for the usual
// delay; a 503 or 429 that then comes back moves it to the end of the
// server's back-off, and nothing waiting is lost.
class UploadBackOffTest : public UploadDataTest, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(UploadBackOffTest, ABackOffWinsOverATimerArmedWhileTheRequestWasInFlight) {
    // The first bundle's request is left unanswered so that the schedule can run while it is
    // pending.
    queueBundle(kAppID, now() - 5);
    upload();
    ASSERT_EQ(network_->requests.size(), 1u);
    ASSERT_TRUE(measurement_->isNetworkRequestPending());

    // An event logged now: its data is newest, and the schedule runs.
    queueBundle(kAppID, now());
    onWorker([](APMMeasurement& measurement) { measurement.updateSchedule(); });
    ASSERT_TRUE(measurement_->alarm()->scheduledTimestamp());
    // While the request is pending, the timer is armed for the usual delay, which is sooner than
    // any back-off.
    EXPECT_LT(*measurement_->alarm()->scheduledTimestamp(), now() + 43200);

    // The answer's back-off replaces the earlier alarm rather than keeping the sooner one.
    network_->answer(0, GetParam());
    drain();
    const double answeredAt = now();
    ASSERT_TRUE(measurement_->alarm()->scheduledTimestamp());
    EXPECT_DOUBLE_EQ(*measurement_->alarm()->scheduledTimestamp(), answeredAt + 43200);
    advance(43199);
    EXPECT_EQ(network_->requests.size(), 1u) << "an upload went during the back-off";
    // Neither the bundle that was refused nor the one logged during flight has been lost.
    EXPECT_EQ(queuedBundles().size(), 2u);
    advance(2);
    ASSERT_EQ(network_->requests.size(), 2u);
    // A single 200 to the request after the back-off empties the queue.
    network_->answer(1, 200);
    drain();
    EXPECT_TRUE(queuedBundles().empty());
}

// Runs the test once with 503 and once with 429.
INSTANTIATE_TEST_SUITE_P(ServiceUnavailableAndTooManyRequests, UploadBackOffTest, ::testing::Values(503, 429));

TEST_F(UploadDataTest, ClientThatStartsNothingLeavesNoRequestPending) {
    queueBundle(kAppID, now() - 5);
    // The client starts no session, so the upload reports 23040 and must undo its pending state
    // itself.
    network_->refuseToStart = true;
    upload();
    EXPECT_TRUE(monitor_->hasCode(23040));
    EXPECT_FALSE(measurement_->isNetworkRequestPending());
    EXPECT_TRUE(measurement_->uploadingBundleIDs().empty());
    EXPECT_EQ(queuedBundles().size(), 1u);

    // Later uploads still go.
    network_->refuseToStart = false;
    upload();
    // The absence of 23034 shows that the refused start left no pending flag to block this upload.
    EXPECT_FALSE(monitor_->hasCode(23034));
    EXPECT_EQ(network_->requests.size(), 1u);
}

TEST_F(UploadDataTest, PendingRequestRefusesAnotherUpload) {
    queueBundle(kAppID, now() - 5);
    upload();
    ASSERT_EQ(network_->requests.size(), 1u);
    // The first request is still unanswered, so this call reports 23034 and sends nothing.
    upload();
    EXPECT_TRUE(monitor_->hasCode(23034));
    EXPECT_EQ(network_->requests.size(), 1u);
}

TEST_F(UploadDataTest, BatchStopsAtAnotherAppOrAdvertisingIdentifier) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> bundles;  // app ID, advertising ID
        std::size_t sent;
    };
    const Case cases[] = {
        {"one app", {{kAppID, ""}, {kAppID, ""}, {kAppID, ""}}, 3},
        {"app changes", {{kAppID, ""}, {"1:999:ios:other", ""}, {kAppID, ""}}, 1},
        {"advertising ID changes", {{kAppID, "AD-1"}, {kAppID, "AD-1"}, {kAppID, "AD-2"}, {kAppID, "AD-1"}}, 2},
        {"first without ID", {{kAppID, ""}, {kAppID, "AD-1"}, {kAppID, "AD-2"}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<APMPBMeasurementBundle>> bundles;
        std::vector<APMQueuedBundle> rows;
        std::int64_t rowID = 0;
        // Row IDs count from 1 in case order.
        for (const auto& [appID, adID] : c.bundles) rows.push_back({makeBundle(appID, now(), adID), ++rowID});
        std::string resettable;
        // The advertising ID used for filtering is the first non-empty one among the rows, AD-1 in
        // the last case, so a leading bundle without one still joins the batch.
        for (const auto& row : rows) {
            resettable = APMPBGetString(row.bundle.get(), 19).value_or("");
            if (!resettable.empty()) break;
        }
        // The batch ends at the first bundle whose app or advertising ID differs: AD-1, AD-1,
        // AD-2, AD-1 sends 2, and the last AD-1 waits too.
        const auto filtered = APMMeasurementUpload::filteredBundlesWithCompatibleAppID(kAppID, resettable, "", rows);
        EXPECT_EQ(filtered.size(), c.sent);
    }
    // A bundle made without either identifier, filtered against advertising ID AD and vendor ID
    // VENDOR, yields an empty batch and reports 23042.
    EXPECT_TRUE(APMMeasurementUpload::filteredBundlesWithCompatibleAppID(
                    kAppID, "AD", "VENDOR", {{makeBundle(kAppID, now()), 1}})
                    .empty());
    EXPECT_TRUE(monitor_->hasCode(23042));

    // Through an upload: the bundle of the other app waits for the next one.
    queueBundle(kAppID, now() - 3);
    queueBundle("1:999:ios:other", now() - 2);
    upload();
    ASSERT_EQ(network_->requests.size(), 1u);
    EXPECT_EQ(bundlesOfBatch(network_->requests[0].body).size(), 1u);
    network_->answer(0, 200);
    drain();
    // After the 200, the next upload starts during drain with no clock advance, carrying only the
    // bundle held back.
    ASSERT_EQ(network_->requests.size(), 2u);
    const auto next = bundlesOfBatch(network_->requests[1].body);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(APMPBGetString(next[0].get(), 14), "1:999:ios:other");
}

TEST_F(UploadDataTest, ChecksumIsTheDigestOfTheBundleAsSentWithoutIt) {
    // The checksum setting is turned on, so each sent bundle carries the digest.
    configure({{"measurement.quality.checksum", "1"}});
    queueBundle(kAppID, now() - 3);
    upload();
    ASSERT_EQ(network_->requests.size(), 1u);
    auto sent = bundlesOfBatch(network_->requests[0].body);
    ASSERT_EQ(sent.size(), 1u);
    const std::int64_t checksum = APMPBGetInt64(sent[0].get(), APMBundleSlot::kChecksum);
    ASSERT_TRUE(APMPBHasField(sent[0].get(), APMBundleSlot::kChecksum));
    // Clearing the field before hashing rebuilds the bytes that were digested; the check compares
    // the digest's 64 low bits with the sent value.
    APMPBClearField(sent[0].get(), APMBundleSlot::kChecksum);
    EXPECT_EQ(checksum, apm_64LSBMD5(sent[0]->protoBuffer()->toVector()));
}

TEST_F(UploadDataTest, NoNetworkWaitsForReachability) {
    queueBundle(kAppID, now() - 3);
    // With no connection, the upload sends nothing, reports 23035 and 23026, and arms no timer. It
    // registers itself with the client to hear of reachability instead.
    network_->connected = false;
    upload();
    EXPECT_TRUE(network_->requests.empty());
    EXPECT_TRUE(monitor_->hasCode(23035));
    EXPECT_TRUE(monitor_->hasCode(23026));
    EXPECT_FALSE(measurement_->alarm()->scheduledTimestamp());
    auto delegate = network_->reachability.lock();
    ASSERT_TRUE(delegate);

    network_->connected = true;
    // The change re-arms the schedule on the worker. The client keeps only a weak reference, and
    // the delegate is released once it has been used.
    delegate->reachabilityDidChange();
    drain();
    EXPECT_TRUE(measurement_->alarm()->scheduledTimestamp());
    EXPECT_TRUE(network_->reachability.expired());
}

}  // namespace

namespace {

// Counts each reachability callback, so the test can check how many changes the client reported.
class ReachabilityRecorder : public ZEZAzuviza::ReachabilityDelegate {
public:
    void reachabilityDidChange() override { ++changes; }
    int changes = 0;
};

// The client looks at connectivity only while someone waits for it, and
// tells them of each change.
TEST_F(UploadDataTest, ClientReportsConnectivityChangesWhileWatched) {
    // Shared with the client's connectivity check, so the test can flip what the next poll sees.
    auto connected = std::make_shared<bool>(false);
    // The client has no transport; only connectivity polling is exercised here.
    auto client = ZEZAzuvizaHttpClient::make(nullptr, [connected] { return *connected; });
    EXPECT_FALSE(client->isNetworkConnected());
    auto delegate = std::make_shared<ReachabilityRecorder>();
    client->setReachabilityDelegate(delegate);
    // Polls that see no change report nothing.
    advance(ZEZAzuvizaHttpClient::kReachabilityPollInterval * 2);
    EXPECT_EQ(delegate->changes, 0);
    *connected = true;
    advance(ZEZAzuvizaHttpClient::kReachabilityPollInterval);
    EXPECT_EQ(delegate->changes, 1);
    *connected = false;
    advance(ZEZAzuvizaHttpClient::kReachabilityPollInterval);
    EXPECT_EQ(delegate->changes, 2);
    // With no delegate, polling stops, so the later flip to connected goes unreported.
    client->setReachabilityDelegate({});
    *connected = true;
    advance(ZEZAzuvizaHttpClient::kReachabilityPollInterval * 3);
    EXPECT_EQ(delegate->changes, 2);
    // Without a transport nothing starts.
    EXPECT_EQ(client->getURL("https://config.test/x", {}, measurement_->scheduler()->sharedWorkerQueue(), false,
                             [](const auto&, const auto&, const auto&) {}),
              "");
}

}  // namespace

namespace {

// A success whose bundles cannot be deleted suspends uploads for an hour of
// uptime rather than sending the same bundles again at once.
TEST_F(UploadDataTest, UndeletableBundlesSuspendUploadsForAnHour) {
    // The suspension is kept as the uptime it began at, which is never 0
    // on a running machine.
    advance(100);
    // The configuration is marked fresh so that the upload sends the bundle instead of fetching
    // configuration.
    configure({});
    queueBundle(kAppID, now() - 5);
    upload();
    ASSERT_EQ(network_->requests.size(), 1u);
    {
        auto path = APMMeasurementDataPath(APMMeasurement::kDatabaseName);
        ASSERT_TRUE(path);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path->c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER keep_queue BEFORE DELETE ON queue BEGIN SELECT RAISE(ABORT, 'kept'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    network_->answer(0, 200);
    drain();
    // The 200 cannot delete the sent row, so uploads are suspended (23045): the suspension starts
    // at the current uptime, the row stays and no timer is armed.
    EXPECT_TRUE(monitor_->hasCode(23045));
    EXPECT_DOUBLE_EQ(measurement_->suspendedUploadTimestamp(), uptime());
    EXPECT_EQ(queuedBundles().size(), 1u);
    EXPECT_FALSE(measurement_->alarm()->scheduledTimestamp());

    monitor_->reports.clear();
    // During the suspension, an upload reports 23023 and sends nothing.
    upload();
    EXPECT_TRUE(monitor_->hasCode(23023));
    EXPECT_EQ(network_->requests.size(), 1u);

    // An hour of uptime later the schedule runs again: the bundle, long
    // due, goes at once.
    advance(APMMeasurementUpload::kUploadSuspensionInterval);
    // Once the suspension interval has passed, updateSchedule clears the suspension to 0 and sends
    // the overdue bundle at once.
    onWorker([](APMMeasurement& measurement) { measurement.updateSchedule(); });
    EXPECT_EQ(measurement_->suspendedUploadTimestamp(), 0);
    EXPECT_EQ(network_->requests.size(), 2u);
}

}  // namespace
