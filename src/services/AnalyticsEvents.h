#pragma once

#include <memory>
#include <string>

#include "runtime/Value.h"

// The application's seam to the analytics SDK's public interface
// (RIDAzeruredu.logEventWithName:parameters:): it takes an event name and a
// parameter dictionary, returns at once and reports nothing back. The program
// installs the SDK behind it; tests install a recorder.
class AnalyticsEvents {
public:
    virtual ~AnalyticsEvents() = default;
    virtual void logEventWithName(const std::string& name, const rt::Value::Dictionary& parameters) = 0;
};

// Drops every event, as the SDK drops events while it is not configured:
// for worlds without the SDK, such as the tests' world.
class DroppingAnalyticsEvents final : public AnalyticsEvents {
public:
    void logEventWithName(const std::string&, const rt::Value::Dictionary&) override {}
};

// The analytics interface of the current runtime's world (ServiceLayer).
AnalyticsEvents& analyticsEvents();
