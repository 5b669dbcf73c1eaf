// Configuration bodies come from the network. Each input is handed to the
// controller as the body of a 200 answer to a configuration fetch and
// installed: decoding, the app ID check, settings, event rules, programs,
// consent and audiences, all inside one transaction. Nothing may crash, and
// when the installation fails the configuration in use must be the one
// before it. An input whose first byte is odd gets the app's own ID written
// into it first, so that the fuzzer reaches past the app ID check.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementConfigFetch.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "runtime/Runtime.h"

namespace {

constexpr const char* kAppID = "1:123:ios:abc";
constexpr std::int32_t kConfigAppIDSlot = 1;

struct Engine {
    std::unique_ptr<rt::Runtime> runtime;
    std::shared_ptr<APMMeasurement> measurement;

    Engine() {
        // The database file and preferences live in a folder of their own.
        char folder[] = "/tmp/analytics-config-fuzzer-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        setenv("HOME", folder, 1);
        for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            setenv(name, (std::filesystem::path(folder) / name).c_str(), 1);
        }
        runtime = rt::Runtime::createVirtual();
        auto scheduler = APMScheduler::initWithWorkerQueueLabel(APMMeasurement::kWorkerQueueLabel);
        auto alarm =
            APMAlarm::initWithDispatchQueue(scheduler->sharedWorkerQueue(), APMMeasurement::kMeasurementTimerName);
        measurement = APMMeasurement::initWithDatabaseName(APMMeasurement::kDatabaseName,
                                                           APMPersistedConfig::sharedInstance(), nullptr,
                                                           std::move(scheduler), std::move(alarm), kAppID, true,
                                                           false, {}, nullptr);
        runtime->runUntilIdle();
        if (!measurement || !measurement->identity() || !measurement->remoteConfigInstance()) std::abort();
        measurement->identity()->setAppIDFromVUV(kAppID);
        runtime->runUntilIdle();
    }
};

std::vector<std::uint8_t> bodyOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> body(data + 1, data + size);
    if ((data[0] & 1) == 0) return body;
    auto message = APMPBMeasurementConfig::initWithBuffer(body);
    if (!message) return body;
    APMPBSetStringField(message.get(), kConfigAppIDSlot, kAppID);
    auto encoded = message->protoBuffer();
    return encoded ? encoded->toVector() : body;
}

std::vector<std::uint8_t> encodingOf(const std::unique_ptr<APMPBMeasurementConfig>& config) {
    if (!config) return {};
    auto bytes = config->protoBuffer();
    return bytes ? bytes->toVector() : std::vector<std::uint8_t>{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Engine engine;
    if (size == 0) return 0;
    const auto body = bodyOf(data, size);
    auto measurement = engine.measurement;
    measurement->scheduler()->scheduleOnWorkerQueueBlockID("fuzz", [measurement, body] {
        auto config = measurement->remoteConfigInstance();
        const auto before = encodingOf(config->currentMeasurementConfig());
        const bool installed = APMMeasurementConfigFetch::installConfiguration(*measurement, body);
        if (!installed && encodingOf(config->currentMeasurementConfig()) != before) std::abort();
        // Every setting reads back within its bounds or as its default.
        const double interval = config->uploadingInterval();
        if (interval < 15 || interval > 86400) std::abort();
        config->isEventBlocklisted("purchase");
        config->samplingRateForEvent("_e");
        config->dataControls();
        config->consentDefaults();
    });
    engine.runtime->runUntilIdle();
    return 0;
}
