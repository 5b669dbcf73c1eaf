#include "analytics/engine/APMBackwardCompatibilityUtil.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMBackwardCompatibilityUtil {
public:
    bool disableZODOdevozarara() override { return false; }
};

using Seam = APMEngineSeam<APMBackwardCompatibilityUtil, StandIn>;

}  // namespace

std::shared_ptr<APMBackwardCompatibilityUtil> APMBackwardCompatibilityUtil::current() { return Seam::current(); }

void APMBackwardCompatibilityUtil::install(std::shared_ptr<APMBackwardCompatibilityUtil> util) {
    Seam::install(std::move(util));
}
