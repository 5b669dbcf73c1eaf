#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MeasurementTestSupport.h"
#include "analytics/engine/APMAudience.h"
#include "analytics/engine/ZEZAzuviza.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMDatabase.h"

namespace measurementtest {

// A network client whose requests wait until the test answers them, on the
// queue each request named.
class ScriptedNetwork : public ZEZAzuviza {
public:
    struct Request {
        std::string method;
        std::string url;
        Headers headers;
        std::vector<std::uint8_t> body;
        std::shared_ptr<rt::Queue> queue;
        Completion completion;
        bool answered = false;
    };

    std::string postURL(const std::string& url, const Headers& headers, const std::vector<std::uint8_t>& payload,
                        std::shared_ptr<rt::Queue> queue, bool, Completion completion) override;
    std::string getURL(const std::string& url, const Headers& headers, std::shared_ptr<rt::Queue> queue, bool,
                       Completion completion) override;
    void setTimeoutInterval(double seconds) override { timeout = seconds; }
    bool isNetworkConnected() override { return connected; }
    bool hasUploadInProgress() override;
    void setIsDebugMode(bool) override {}
    void setLoggerDelegate(std::weak_ptr<LoggerDelegate>) override {}
    void setReachabilityDelegate(std::weak_ptr<ReachabilityDelegate> delegate) override { reachability = delegate; }

    // Answers the request on its queue (the test drains it).
    void answer(std::size_t index, std::int64_t status, std::map<std::string, std::string> headers = {},
                std::vector<std::uint8_t> body = {});
    // Ends the request without an answer.
    void fail(std::size_t index, const std::string& description);

    std::vector<Request> requests;
    bool connected = true;
    bool refuseToStart = false;
    double timeout = 0;
    std::weak_ptr<ReachabilityDelegate> reachability;
};

// What the audience stand-in was given, and what it answers.
struct AudienceLog {
    std::vector<std::size_t> updates;  // the number of audiences of each call
    bool fails = false;
};

// A controller over a scripted network with the engine's own upload and
// configuration fetch, the identity's app ID set to kAppID.
class UploadTest : public MeasurementTest {
protected:
    static constexpr const char* kAppID = "1:123:ios:abc";
    static constexpr const char* kCollectionOrigin = "https://collect.test";
    static constexpr const char* kConfigurationOrigin = "https://config.test";

    void SetUp() override;
    // The engine's own upload, fetch and audience answers replace the
    // recording stand-ins.
    void installEngineParts();
    void start(std::shared_ptr<ZEZAzuviza> network);

    // A bundle as the bundler stores it, ending at the given time.
    static std::shared_ptr<APMPBMeasurementBundle> makeBundle(const std::string& appID, double endSeconds,
                                                              const std::string& resettableDeviceID = "",
                                                              const std::vector<std::string>& eventNames = {"e"});
    std::int64_t queueBundle(const std::string& appID, double endSeconds, const std::string& resettableDeviceID = "",
                             const std::vector<std::string>& eventNames = {"e"});
    std::vector<APMQueuedBundle> queuedBundles();
    // Runs the block on the worker queue and drains.
    void onWorker(const std::function<void(APMMeasurement&)>& block);
    double now();

    std::shared_ptr<APMMeasurement> measurement_;
    std::shared_ptr<ScriptedNetwork> network_;
    std::shared_ptr<AudienceLog> audiences_ = std::make_shared<AudienceLog>();
};

// The bundles of an encoded batch, in order; empty when it does not decode.
std::vector<std::shared_ptr<APMPBMeasurementBundle>> bundlesOfBatch(const std::vector<std::uint8_t>& bytes);

}  // namespace measurementtest
