// The whole road of the application's events, timers on the virtual clock
// and the transfers real: events through the public interface, raw-event
// rows, after the initial upload delay one bundle, and one POST to the
// loopback server, whose body the project's codec decodes into the batch
// that holds those events. The test waits for the transfers through the
// runtime, which wakes when an answer reaches the worker queue.

#include <gtest/gtest.h>

#include <mutex>

#include "InterfaceTestSupport.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/ZEZAzuvizaHttpClient.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/foundation/APMScheduler.h"
#include "platform/linux/LinuxBackends.h"
#include "support/LoopbackServer.h"

namespace interfacetest {
namespace {

constexpr double kArrivalSeconds = 20;
constexpr double kInitialUploadDelay = 15;

// Reads a batch: for each bundle its app ID, event names and some metadata.
struct SentBundle {
    std::string appID;
    std::vector<std::string> eventNames;
    std::string platform;
    std::string appInstanceID;
};

std::vector<SentBundle> bundlesOf(const std::string& body) {
    std::vector<SentBundle> out;
    auto batch = APMPBMeasurementBatch::initWithBuffer(std::vector<std::uint8_t>(body.begin(), body.end()));
    if (!batch) return out;
    for (const auto& bundle :
         APMPBGetRepeatedMessages(batch.get(), 0, &APMPBMeasurementBundle::messageClass())) {
        SentBundle sent{APMPBGetString(bundle.get(), 14).value_or(""), {}, APMPBGetString(bundle.get(), 8).value_or(""),
                        APMPBGetString(bundle.get(), 22).value_or("")};
        for (const auto& event : APMPBGetRepeatedMessages(bundle.get(), 1, &APMPBEvent::messageClass())) {
            sent.eventNames.push_back(APMPBGetString(event.get(), 1).value_or(""));
        }
        out.push_back(std::move(sent));
    }
    return out;
}

class UploadEndToEndRealWorldTest : public LoopbackServiceTest {
protected:
    std::size_t queuedRows() {
        auto measurement = APMMeasurement::sharedInstance();
        std::size_t rows = 0;
        measurement->scheduler()->scheduleOnWorkerQueueBlockID("count", [&] {
            APMError error;
            auto bundles = measurement->database()->queryBundlesWithCountLimit(1000, 1 << 30, &error);
            rows = bundles ? bundles->size() : 0;
        });
        drain();
        return rows;
    }
};

TEST_F(UploadEndToEndRealWorldTest, LoggedEventsArriveInOneBatchAfterTheInitialDelay) {
    std::mutex mutex;
    std::vector<std::string> bodies;
    std::vector<bool> encoded;
    server_.handle("POST", "/a", [&](const testsupport::ReceivedRequest& request) {
        std::lock_guard lock(mutex);
        bodies.push_back(request.body);
        encoded.push_back(request.header("Content-Encoding").has_value());
        return testsupport::CannedResponse{204, "", "text/plain", {}};
    });
    configure();
    const auto appID = APMIdentity::sharedInstance()->appIDFromVUV();
    ASSERT_TRUE(appID);
    // No configuration is published for the app: the built-in one holds.
    server_.serve("GET", "/config/app/" + *appID, {404, "", "text/plain", {}});

    RIDAzeruredu::logEventWithName("OSVersion", {{"value", "14.2.0"}});
    RIDAzeruredu::logEventWithName("Architecture", {{"value", "x86_64"}});
    RIDAzeruredu::logEventWithName("UsageMinutes", {});
    settle();
    std::vector<std::string> stored;
    for (const auto& name : storedNames())
        if (name == "OSVersion" || name == "Architecture" || name == "UsageMinutes") stored.push_back(name);
    ASSERT_EQ(stored, (std::vector<std::string>{"OSVersion", "Architecture", "UsageMinutes"}));
    EXPECT_TRUE(server_.requestsTo("/a").empty());

    advance(kInitialUploadDelay);
    auto measurement = APMMeasurement::sharedInstance();
    const bool delivered = runtime().runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !bodies.empty() && !measurement->isNetworkRequestPending();
        },
        kArrivalSeconds);
    ASSERT_TRUE(delivered);
    drain();

    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(encoded, std::vector<bool>{false});
    const auto sent = bundlesOf(bodies[0]);
    // The first launch's events may have been stored with other metadata
    // than the app's later ones: a bundle each, in the one batch.
    ASSERT_FALSE(sent.empty());
    std::vector<std::string> appEvents;
    for (const auto& bundle : sent) {
        EXPECT_EQ(bundle.appID, kBundleIdentifier);
        // The metadata the events were stored with travels with them.
        EXPECT_EQ(bundle.platform, "macos");
        EXPECT_FALSE(bundle.appInstanceID.empty());
        for (const auto& name : bundle.eventNames)
            if (name == "OSVersion" || name == "Architecture" || name == "UsageMinutes") appEvents.push_back(name);
    }
    EXPECT_EQ(appEvents, (std::vector<std::string>{"OSVersion", "Architecture", "UsageMinutes"}));
    // The first launch's first open, session start and engagement travel in
    // the same first upload.
    std::vector<std::string> firstLaunch;
    for (const auto& bundle : sent)
        for (const auto& name : bundle.eventNames)
            if (name == "_f" || name == "_s" || name == "_e") firstLaunch.push_back(name);
    EXPECT_EQ(firstLaunch, (std::vector<std::string>{"_f", "_s", "_e"}));
    // Accepted: nothing waits any more.
    EXPECT_TRUE(storedEvents().empty());
    EXPECT_EQ(queuedRows(), 0u);
}

}  // namespace
}  // namespace interfacetest
