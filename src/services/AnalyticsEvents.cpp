#include "services/AnalyticsEvents.h"

#include "platform/Platform.h"

namespace {

class DroppingAnalyticsEvents final : public AnalyticsEvents {
public:
    void logEventWithName(const std::string&, const rt::Value::Dictionary&) override {}
};

}  // namespace

std::shared_ptr<AnalyticsEvents> AnalyticsEvents::makeDefault() { return std::make_shared<DroppingAnalyticsEvents>(); }

AnalyticsEvents& analyticsEvents() { return *platform::use<AnalyticsEvents>(); }
