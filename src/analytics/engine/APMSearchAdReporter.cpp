#include "analytics/engine/APMSearchAdReporter.h"

#include <atomic>

#include "analytics/engine/APMEngineFactory.h"

namespace {

class StandIn final : public APMSearchAdReporter {
public:
    StandIn(std::shared_ptr<rt::Queue>, std::shared_ptr<APMPersistedConfig>) {}
    void setSearchAdReporterEnabled(bool enabled) override { enabled_ = enabled; }
    bool isSearchAdReporterEnabled() const override { return enabled_; }
    void start() override {}

private:
    std::atomic<bool> enabled_{false};
};

using Maker = APMEngineFactory<APMSearchAdReporter, StandIn, std::shared_ptr<rt::Queue>,
                               std::shared_ptr<APMPersistedConfig>>;

}  // namespace

std::shared_ptr<APMSearchAdReporter> APMSearchAdReporter::initWithWorkerQueue(
    std::shared_ptr<rt::Queue> workerQueue, std::shared_ptr<APMPersistedConfig> config) {
    return Maker::make(std::move(workerQueue), std::move(config));
}

void APMSearchAdReporter::installFactory(Factory factory) { Maker::install(std::move(factory)); }
