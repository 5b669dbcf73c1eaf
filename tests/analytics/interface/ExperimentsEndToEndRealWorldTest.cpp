// Experiments end to end, timers on the virtual clock and the transfers
// real: the remote settings register "vuz_ivadaziravu" when the SDK starts,
// the first experiment fetch goes to the loopback server 10 s later, whose
// gzip answer (made with zlib, sent without a Content-Encoding header, so
// the HTTP client must hand the bytes over as they are) is inflated,
// decoded, stored pending and activated; its flags change the settings that
// read them and its experiment IDs travel in the next uploaded bundle.

#include <gtest/gtest.h>

#include <mutex>

#include "ExperimentTestSupport.h"
#include "InterfaceTestSupport.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/ZEZAzuvizaHttpClient.h"
#include "analytics/interface/APMEManager.h"
#include "analytics/interface/APMETaskManager.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "analytics/proto/APMPBAppProperty.h"
#include "analytics/proto/APMPBClientProperty.h"
#include "analytics/proto/APMPBExperimentRequest.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "platform/linux/LinuxBackends.h"
#include "support/LoopbackServer.h"

namespace interfacetest {
namespace {

constexpr double kArrivalSeconds = 20;
constexpr std::int32_t kExperimentID = 31;
constexpr std::int32_t kBundleExperimentIDs = 37;
// Upload rounds come at least this often once nothing waits.
constexpr double kStep = 60;
constexpr int kMaxSteps = 240;

class ExperimentsEndToEndRealWorldTest : public LoopbackServiceTest {
protected:
    // Advances the clock a step at a time, letting transfers land, until
    // done() holds.
    bool advanceUntil(const std::function<bool()>& done) {
        for (int i = 0; i < kMaxSteps && !done(); ++i) {
            advance(kStep);
            runtime().runUntil([] { return !APMMeasurement::sharedInstance()->isNetworkRequestPending(); },
                               kArrivalSeconds);
            drain();
        }
        return done();
    }

    std::mutex mutex_;
    std::vector<std::string> batches_;
};

TEST_F(ExperimentsEndToEndRealWorldTest, AFetchedExperimentChangesSettingsAndTravelsInTheNextBundle) {
    using namespace experimenttest;
    const auto answer = gzip(responseBytes(
        {snapshotMessage("vuz_ivadaziravu", {{kExperimentID,
                                              {{"dma_consent_enabled", 0}, {"param_value_limit_feature_enabled", 0}}}})}));
    server_.serve("POST", APMETaskManager::kEndpointPath,
                  {200, std::string(answer.begin(), answer.end()), "application/octet-stream", {}});
    server_.handle("POST", "/a", [&](const testsupport::ReceivedRequest& request) {
        std::lock_guard lock(mutex_);
        batches_.push_back(request.body);
        return testsupport::CannedResponse{204, "", "text/plain", {}};
    });
    configure();
    const auto appID = APMIdentity::sharedInstance()->appIDFromVUV();
    ASSERT_TRUE(appID);
    server_.serve("GET", "/config/app/" + *appID, {404, "", "text/plain", {}});
    auto config = APMMeasurement::remoteConfig();
    ASSERT_TRUE(config->DMAConsentEnabled());
    ASSERT_TRUE(config->maxPublicEventParamValueLimitFeatureEnabled());

    // The first fetch, 10 s after start.
    advance(APMETaskManager::kInitialFetchDelay - 1);
    EXPECT_TRUE(server_.requestsTo(APMETaskManager::kEndpointPath).empty());
    advance(1);
    ASSERT_TRUE(runtime().runUntil([&] { return monitor_->hasCode(820003) || monitor_->hasCode(820002); },
                                   kArrivalSeconds));
    drain();
    ASSERT_TRUE(monitor_->hasCode(820003));
    EXPECT_FALSE(monitor_->hasCode(820023));
    const auto requests = server_.requestsTo(APMETaskManager::kEndpointPath);
    ASSERT_EQ(requests.size(), 1u);
    auto request = APMPBExperimentRequest::initWithBuffer(
        std::vector<std::uint8_t>(requests[0].body.begin(), requests[0].body.end()));
    ASSERT_TRUE(request);
    const auto clients = APMPBGetRepeatedMessages(request.get(), 1, &APMPBClientProperty::messageClass());
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(APMPBGetString(clients[0].get(), 0), "vuz_ivadaziravu");
    const auto diversion = APMPBGetString(clients[0].get(), 1).value_or("");
    EXPECT_TRUE(diversion.ends_with("-vuz_ivadaziravu")) << diversion;
    auto app = APMPBGetMessage<APMPBAppProperty>(request.get(), 0);
    ASSERT_TRUE(app);
    EXPECT_EQ(APMPBGetString(app.get(), 0), "macos");
    EXPECT_EQ(APMPBGetString(app.get(), 4), "com.quorix.Stereovane");
    EXPECT_EQ(APMPBGetInt64(app.get(), 6), APMEManager::version());

    // Waiting for the engine, which activates a new snapshot when an upload
    // round finds nothing (more) to send.
    EXPECT_TRUE(config->DMAConsentEnabled());
    RIDAzeruredu::logEventWithName("UsageMinutes", {{"value", rt::Value(1)}});
    ASSERT_TRUE(advanceUntil([&] { return !config->DMAConsentEnabled(); }));
    EXPECT_FALSE(config->maxPublicEventParamValueLimitFeatureEnabled());
    EXPECT_EQ(config->experimentIDs(), std::vector<std::int64_t>{kExperimentID});

    {
        std::lock_guard lock(mutex_);
        batches_.clear();
    }
    RIDAzeruredu::logEventWithName("UsageMinutes", {{"value", rt::Value(2)}});
    ASSERT_TRUE(advanceUntil([&] {
        std::lock_guard lock(mutex_);
        return !batches_.empty();
    }));
    std::lock_guard lock(mutex_);
    auto batch = APMPBMeasurementBatch::initWithBuffer(
        std::vector<std::uint8_t>(batches_[0].begin(), batches_[0].end()));
    ASSERT_TRUE(batch);
    const auto bundles = APMPBGetRepeatedMessages(batch.get(), 0, &APMPBMeasurementBundle::messageClass());
    ASSERT_FALSE(bundles.empty());
    const auto ids = APMPBGetRepeated(bundles[0].get(), kBundleExperimentIDs);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 1u);
    EXPECT_EQ(std::get<rt::Value>((*ids)[0]).asInt(), kExperimentID);
}

}  // namespace
}  // namespace interfacetest
