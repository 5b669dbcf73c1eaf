#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/Value.h"
#include "runtime/Value.h"

// What another SDK of the process registers to hear the events the app logs.
class RIDAzerureduInteropListener {
public:
    virtual ~RIDAzerureduInteropListener() = default;
    // On the main queue, with the event's plain parameters.
    virtual void messageTriggered(const std::string& name, const rt::Value::Dictionary& parameters) = 0;
};

// The protocol other SDKs of the process use analytics through, obtained from
// the host framework's component registry under kProtocolName.
class RIDAzerureduInterop {
public:
    static constexpr const char* kProtocolName = "RIDAzerureduInterop";
    using UserPropertiesCallback = std::function<void(const rt::Value::Dictionary& properties)>;

    virtual ~RIDAzerureduInterop() = default;

    virtual void logEventWithOrigin(const std::string& origin, const std::string& name,
                                    const std::optional<rt::Value::Dictionary>& parameters) = 0;
    virtual void setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                           const std::optional<rt::Value>& value) = 0;
    virtual void getUserPropertiesWithCallback(UserPropertiesCallback callback) = 0;
    // Blocks the caller until the answer comes, or for at most a limit.
    virtual std::int64_t maxUserProperties(const std::string& origin) = 0;

    virtual void setConditionalUserProperty(const rt::Value::Dictionary& conditionalUserProperty) = 0;
    virtual void clearConditionalUserProperty(const std::string& userPropertyName, const std::string& origin,
                                              const std::string& clearEventName,
                                              const rt::Value::Dictionary& clearEventParameters) = 0;
    // Each stored property with a text value as {"name": ..., "value": ...}.
    virtual rt::Value::Array conditionalUserProperties(const std::string& origin,
                                                       const std::string& propertyNamePrefix) = 0;

    virtual void registerAnalyticsListener(std::shared_ptr<RIDAzerureduInteropListener> listener,
                                           const std::string& origin) = 0;
    virtual void unregisterAnalyticsListenerWithOrigin(const std::string& origin) = 0;
};
