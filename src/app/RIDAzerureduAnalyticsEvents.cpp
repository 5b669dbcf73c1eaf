#include "app/RIDAzerureduAnalyticsEvents.h"

#include "analytics/interface/RIDAzeruredu.h"

void RIDAzerureduAnalyticsEvents::logEventWithName(const std::string& name, const rt::Value::Dictionary& parameters) {
    RIDAzeruredu::logEventWithName(name, parameters);
}
