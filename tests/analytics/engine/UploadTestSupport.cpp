/*
 * Test support for the measurement upload path. ScriptedNetwork records every GET and POST with
 * its completion and queue, and runs nothing until a test calls answer or fail. UploadTest::SetUp
 * installs the engine's real uploader, config fetcher and a recording audience factory before
 * start builds the controller, so the controller is created with those parts in place. The helpers
 * build measurement bundles, insert them into the controller's database, read the queue back and
 * run code on the worker queue. Each helper drains the runtime so that its effects are visible
 * when it returns.
 */
#include "UploadTestSupport.h"

#include <gtest/gtest.h>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurementConfigFetch.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/engine/APMMeasurementUpload.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "runtime/Runtime.h"

namespace measurementtest {

std::string ScriptedNetwork::postURL(const std::string& url, const Headers& headers,
                                     const std::vector<std::uint8_t>& payload, std::shared_ptr<rt::Queue> queue, bool,
                                     Completion completion) {
    // A refused start records no request and returns an empty ID, so a test can see that the
    // client never began the upload.
    if (refuseToStart) return "";
    requests.push_back({"POST", url, headers, payload, std::move(queue), std::move(completion)});
    // IDs count every recorded request, GET or POST: a GET followed by a POST yields "get-1" then
    // "post-2".
    return "post-" + std::to_string(requests.size());
}

std::string ScriptedNetwork::getURL(const std::string& url, const Headers& headers, std::shared_ptr<rt::Queue> queue,
                                    bool, Completion completion) {
    if (refuseToStart) return "";
    requests.push_back({"GET", url, headers, {}, std::move(queue), std::move(completion)});
    return "get-" + std::to_string(requests.size());
}

bool ScriptedNetwork::hasUploadInProgress() {
    // Any unanswered request counts, including configuration GETs, not only uploads.
    for (const auto& request : requests)
        if (!request.answered) return true;
    return false;
}

void ScriptedNetwork::answer(std::size_t index, std::int64_t status, std::map<std::string, std::string> headers,
                             std::vector<std::uint8_t> body) {
    auto& request = requests.at(index);
    // The request is marked answered at once, so hasUploadInProgress turns false before the
    // completion has run; the completion waits until the test drains the request's queue.
    request.answered = true;
    HTTPResponse response{status, std::move(headers)};
    // Index is the 0-based position in requests; at() throws for an index that was never recorded.
    request.queue->async([completion = request.completion, response, body = std::move(body)] {
        completion(response, body, std::nullopt);
    });
}

void ScriptedNetwork::fail(std::size_t index, const std::string& description) {
    auto& request = requests.at(index);
    request.answered = true;
    request.queue->async([completion = request.completion, description] {
        // A failure delivers no response, an empty body and an APMError with code -1 that carries
        // the given description.
        completion(std::nullopt, {}, APMError::apm_errorWithCode(-1, description));
    });
}

namespace {

class AudienceStandIn : public APMAudience {
public:
    AudienceStandIn(std::shared_ptr<APMDatabase> database, std::shared_ptr<AudienceLog> log)
        : APMAudience(std::move(database)), log_(std::move(log)) {}
    bool updateAudiences(const std::vector<std::shared_ptr<NANOMessageBase>>& audiences) override {
        log_->updates.push_back(audiences.size());
        // Records how many audiences each call received; the update reports success unless the
        // shared log was told to fail.
        return !log_->fails;
    }

private:
    std::shared_ptr<AudienceLog> log_;
};

}  // namespace

void UploadTest::SetUp() {
    installEngineParts();
    // The parts must be installed before start, because the controller is created inside start.
    start(network_ = std::make_shared<ScriptedNetwork>());
}

void UploadTest::installEngineParts() {
    APMMeasurementEngineServices::installIfNeeded();
    APMMeasurementUploader::install(std::make_shared<APMMeasurementUpload>());
    APMMeasurementConfigFetcher::install(std::make_shared<APMMeasurementConfigFetch>());
    auto log = audiences_;
    // The factory captures a copy of the shared log pointer, so every audience object the engine
    // creates writes to the same audiences_ the test reads.
    APMAudience::installFactory([log](std::shared_ptr<APMDatabase> database) -> std::shared_ptr<APMAudience> {
        return std::make_shared<AudienceStandIn>(std::move(database), log);
    });
    // The collection and configuration endpoints point at the constants whose requests tests match
    // in ScriptedNetwork::requests.
    APMRemoteConfig::setEndpoints({kCollectionOrigin, "https://restricted.test", kConfigurationOrigin});
}

void UploadTest::start(std::shared_ptr<ZEZAzuviza> network) {
    // The alarm runs on the scheduler's shared worker queue, so timer work and scheduled blocks
    // share one serial order.
    auto scheduler = APMScheduler::initWithWorkerQueueLabel(APMMeasurement::kWorkerQueueLabel);
    auto alarm = APMAlarm::initWithDispatchQueue(scheduler->sharedWorkerQueue(), APMMeasurement::kMeasurementTimerName);
    measurement_ = APMMeasurement::initWithDatabaseName(APMMeasurement::kDatabaseName,
                                                        APMPersistedConfig::sharedInstance(), std::move(network),
                                                        std::move(scheduler), std::move(alarm), kAppID, true, false,
                                                        {}, nullptr);
    // Draining first lets queued start-up work finish before the database and identity are
    // checked; ASSERT_TRUE returns from start early if they are missing.
    drain();
    ASSERT_TRUE(measurement_ && measurement_->database() && measurement_->identity());
    measurement_->identity()->setAppIDFromVUV(kAppID);
    drain();
    // Reports and recorded calls from start-up are dropped, so each test sees only what it caused.
    monitor_->reports.clear();
    calls_->clear();
}

std::shared_ptr<APMPBMeasurementBundle> UploadTest::makeBundle(const std::string& appID, double endSeconds,
                                                               const std::string& resettableDeviceID,
                                                               const std::vector<std::string>& eventNames) {
    std::shared_ptr<APMPBMeasurementBundle> bundle = APMPBMeasurementBundle::initWithBuffer({});
    APMPBSetStringField(bundle.get(), 14, appID);
    // Seconds become whole milliseconds by truncation: 1700000000.5 is stored as 1700000000500.
    APMPBSetInt64Field(bundle.get(), 5, static_cast<std::int64_t>(endSeconds * 1000));
    // An empty device ID leaves field 19 unset rather than storing an empty string.
    if (!resettableDeviceID.empty()) APMPBSetStringField(bundle.get(), 19, resettableDeviceID);
    std::vector<APMPBObject> events;
    for (const auto& name : eventNames) {
        std::shared_ptr<NANOMessageBase> event = APMPBEvent::initWithBuffer({});
        APMPBSetStringField(event.get(), 1, name);
        APMPBSetInt64Field(event.get(), 2, static_cast<std::int64_t>(endSeconds * 1000));
        events.push_back(event);
    }
    // Each event carries its name and the same millisecond timestamp as the bundle's end time.
    APMPBSetRepeated(bundle.get(), 1, &events);
    return bundle;
}

std::int64_t UploadTest::queueBundle(const std::string& appID, double endSeconds,
                                     const std::string& resettableDeviceID,
                                     const std::vector<std::string>& eventNames) {
    auto bundle = makeBundle(appID, endSeconds, resettableDeviceID, eventNames);
    APMError error;
    EXPECT_TRUE(measurement_->database()->insertBundle(*bundle, false, *APMMeasurement::remoteConfig(), &error)) << error.debugDescription();
    auto rows = queuedBundles();
    // The last queued row is taken as the new one; 0 means nothing was queued.
    return rows.empty() ? 0 : rows.back().rowID;
}

std::vector<APMQueuedBundle> UploadTest::queuedBundles() {
    APMError error;
    // The limits of 1000 bundles and 100 MiB are set high enough that a test's whole queue comes
    // back in one query.
    auto rows = measurement_->database()->queryBundlesWithCountLimit(1000, 100 * 1024 * 1024, &error);
    return rows ? *rows : std::vector<APMQueuedBundle>{};
}

void UploadTest::onWorker(const std::function<void(APMMeasurement&)>& block) {
    auto measurement = measurement_;
    // Copying the shared pointer keeps the controller alive while the block runs, and the drain
    // that follows runs it before onWorker returns.
    measurement_->scheduler()->scheduleOnWorkerQueueBlockID("test", [measurement, block] { block(*measurement); });
    drain();
}

double UploadTest::now() { return runtime().clock().now(); }

std::vector<std::shared_ptr<APMPBMeasurementBundle>> bundlesOfBatch(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::shared_ptr<APMPBMeasurementBundle>> result;
    auto batch = APMPBMeasurementBatch::initWithBuffer(bytes);
    // A buffer that fails to decode yields an empty list rather than an error.
    if (!batch) return result;
    for (const auto& message :
         APMPBGetRepeatedMessages(batch.get(), 0, &APMPBMeasurementBundle::messageClass())) {
        result.push_back(std::static_pointer_cast<APMPBMeasurementBundle>(message));
    }
    return result;
}

}  // namespace measurementtest
