#pragma once

#include <string>
#include <vector>

#include "runtime/Value.h"
#include "services/AnalyticsEvents.h"

namespace testsupport {

struct RecordedEvent {
    std::string name;
    rt::Value::Dictionary parameters;
};

// Keeps the analytics events handed over, in order.
class AnalyticsRecorder final : public AnalyticsEvents {
public:
    void logEventWithName(const std::string& name, const rt::Value::Dictionary& parameters) override {
        events.push_back({name, parameters});
    }
    std::vector<RecordedEvent> events;
};

}  // namespace testsupport
