#pragma once

#include "services/AnalyticsEvents.h"

// The application's analytics events handed to the analytics SDK's public
// interface (RIDAzeruredu::logEventWithName), which stamps and queues them
// and returns at once.
class RIDAzerureduAnalyticsEvents final : public AnalyticsEvents {
public:
    void logEventWithName(const std::string& name, const rt::Value::Dictionary& parameters) override;
};
