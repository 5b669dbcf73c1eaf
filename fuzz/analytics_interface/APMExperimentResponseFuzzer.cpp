// Answers of the experiment service as they come off the wire: the bytes of
// a 200 answer's body, which should be a gzip stream of an experiment
// response. They go through the task manager's whole answer handling on the
// virtual runtime (inflating with its size cap, decoding, snapshots and
// per-SDK errors, the pending rows of a real database file, the manager's
// pending snapshots and its registered client) and then through a start
// that reads the stored rows back. Nothing may crash, hang or grow without
// bound.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/ZEZAzuviza.h"
#include "analytics/foundation/APMASLLogger.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/interface/APMEClient.h"
#include "analytics/interface/APMEManager.h"
#include "analytics/interface/APMESDKProperty.h"
#include "runtime/Queue.h"
#include "runtime/Runtime.h"

namespace {

class QuietMonitor final : public APMMonitor {
public:
    using APMMonitor::APMMonitor;
    using APMMonitor::logWithLevel;
    void logWithLevel(std::int64_t, std::int64_t, const std::string&, const std::vector<APMLogContext>&) override {}
};

// Answers the one fetch with the input as a 200 body.
class OneAnswer final : public ZEZAzuviza {
public:
    explicit OneAnswer(std::vector<std::uint8_t> body) : body_(std::move(body)) {}
    std::string postURL(const std::string&, const Headers&, const std::vector<std::uint8_t>&,
                        std::shared_ptr<rt::Queue> queue, bool, Completion completion) override {
        queue->async([body = body_, completion] { completion(HTTPResponse{200, {}}, body, std::nullopt); });
        return "fuzz";
    }
    std::string getURL(const std::string&, const Headers&, std::shared_ptr<rt::Queue>, bool, Completion) override {
        return {};
    }
    void setTimeoutInterval(double) override {}
    bool isNetworkConnected() override { return true; }
    void setIsDebugMode(bool) override {}
    void setLoggerDelegate(std::weak_ptr<LoggerDelegate>) override {}
    void setReachabilityDelegate(std::weak_ptr<ReachabilityDelegate>) override {}

private:
    std::vector<std::uint8_t> body_;
};

const std::filesystem::path& home() {
    static const std::filesystem::path path = [] {
        char pattern[] = "/tmp/analytics-experiment-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        return std::filesystem::path(made);
    }();
    return path;
}

std::shared_ptr<APMEManager> makeManager(rt::Runtime& runtime, std::shared_ptr<ZEZAzuviza> network) {
    auto queue = runtime.makeSerialQueue(APMETaskManager::kWorkerQueueLabel);
    auto taskManager = APMETaskManager::initWithQueue(
        queue, APMAlarm::initWithDispatchQueue(queue, APMETaskManager::kAlarmName), std::move(network),
        std::make_shared<APMUserDefaults>(APMETaskManager::kSuiteName), (home() / "experiments.sql").string(),
        runtime.clock().now());
    auto manager = APMEManager::initWithTaskManager(taskManager);
    auto property = APMESDKProperty::initWithName("vuz_ivadaziravu");
    property->setDiversionKey("fuzz1");
    manager->registerSDKProperty(property, {{"dma_consent_enabled", rt::Value(1)}});
    taskManager->startTaskManager();
    runtime.runUntilIdle();
    return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::error_code error;
    std::filesystem::remove(home() / "experiments.sql", error);
    auto runtime = rt::Runtime::createVirtual();
    APMInstallMonitor(std::make_shared<QuietMonitor>(APMMonitor::kDefaultLogLevel, std::make_shared<APMASLLogger>(), 1));
    APMRemoteConfig::setEndpoints({"http://collection.test", "http://restricted.test", "http://config.test"});

    auto manager = makeManager(*runtime, std::make_shared<OneAnswer>(std::vector<std::uint8_t>(data, data + size)));
    runtime->advance(APMETaskManager::kInitialFetchDelay);
    runtime->runUntilIdle();
    (void)manager->flagValueForFlagName("dma_consent_enabled", "vuz_ivadaziravu");
    (void)manager->experimentIDs();

    // The next process: stored rows are activated and read back.
    auto next = makeManager(*runtime, nullptr);
    (void)next->flagValueForFlagName("dma_consent_enabled", "vuz_ivadaziravu");
    (void)next->experimentIDs();
    return 0;
}
