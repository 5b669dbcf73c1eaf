#include "analytics/engine/APMAudience.h"

#include "analytics/engine/APMEngineFactory.h"

namespace {

class StandIn final : public APMAudience {
public:
    explicit StandIn(std::shared_ptr<APMDatabase>) {}
};

using Maker = APMEngineFactory<APMAudience, StandIn, std::shared_ptr<APMDatabase>>;

}  // namespace

std::shared_ptr<APMAudience> APMAudience::initWithDatabase(std::shared_ptr<APMDatabase> database) {
    return Maker::make(std::move(database));
}

void APMAudience::installFactory(Factory factory) { Maker::install(std::move(factory)); }
