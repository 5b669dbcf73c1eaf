// The JSON answers of the attribution services come from the network: the
// deferred deep link's answer and the search-ads attribution answer. Any
// bytes, as either answer, must be taken or refused without a crash; a taken
// deep-link answer always carries a "deeplink" text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/engine/APMMeasurementDeepLinking.h"
#include "analytics/engine/APMSearchAdReporter.h"
#include "analytics/foundation/APMScheduler.h"
#include "platform/HttpClient.h"
#include "runtime/Runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<rt::Runtime> runtime = rt::Runtime::createVirtual();
    static std::unique_ptr<APMScheduler> scheduler = APMScheduler::initWithWorkerQueueLabel("fuzz.worker");
    const std::vector<std::uint8_t> body(data, data + size);

    if (auto info = APMMeasurementDeepLinking::deepLinkInfoFromResponseData(body)) {
        const auto link = info->find("deeplink");
        if (link == info->end() || !link->second.asString()) std::abort();
        APMMeasurementDeepLinking::handleDeferredDeepLinkInfo(*info);
    }

    // A store of its own each run, so that every answer meets an undecided
    // campaign.
    auto persisted = APMPersistedConfig::initWithSuiteName("fuzz.search-ads");
    persisted->clearValues();
    if (auto reporter = APMSearchAdReporter::initWithWorkerQueue(scheduler->sharedWorkerQueue(), persisted)) {
        platform::HttpResult result;
        result.response = platform::HttpResponse{"", 200, {}};
        result.data = body;
        reporter->setSearchAdReporterEnabled(size % 2 == 0);
        reporter->handleAttributionResult(result);
    }
    runtime->runUntilIdle();
    return 0;
}
