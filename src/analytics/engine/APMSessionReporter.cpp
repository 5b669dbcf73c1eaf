#include "analytics/engine/APMSessionReporter.h"

#include <atomic>

#include "analytics/engine/APMEngineFactory.h"

namespace {

class StandIn final : public APMSessionReporter {
public:
    explicit StandIn(std::shared_ptr<APMPersistedConfig>) {}
    void setReportingEnabled(bool enabled) override { enabled_ = enabled; }
    bool isReportingEnabled() const override { return enabled_; }

private:
    std::atomic<bool> enabled_{false};
};

using Maker = APMEngineFactory<APMSessionReporter, StandIn, std::shared_ptr<APMPersistedConfig>>;

}  // namespace

std::shared_ptr<APMSessionReporter> APMSessionReporter::initWithPersistedConfig(
    std::shared_ptr<APMPersistedConfig> config) {
    return Maker::make(std::move(config));
}

void APMSessionReporter::installFactory(Factory factory) { Maker::install(std::move(factory)); }
