#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/interface/APMAnalytics.h"
#include "analytics/interface/RIDAzerureduInterop.h"
#include "analytics/interface/RIDComponentContainer.h"

class APMEvent;
class APMEventRecord;
class RIDAzeruredu;

// The object other in-process SDKs use analytics through: it logs their
// events and sets their user properties under their own origins (within the
// rules of RIDConnectorUtils), manages conditional user properties, reads the
// user properties and the per-origin limit, and passes the events the app
// logs on to their listeners. The host framework's component registry makes
// it on first ask.
class RIDAzerureduConnector final : public RIDAzerureduInterop,
                                    public std::enable_shared_from_this<RIDAzerureduConnector> {
public:
    static constexpr const char* kLibraryName = "zida-zivizizud";
    static constexpr const char* kLibraryVersion = "10.24.0";
    static constexpr const char* kQueueLabel = "RIDAzerureduConnectorQueue";
    // How long maxUserProperties waits for the front end's answer.
    static constexpr double kMaxUserPropertiesTimeoutSeconds = 10;
    // Entries of a conditional user property request that are not the
    // record's own, or not of its type, are logged with this code and left
    // out; a value that cannot be taken refuses the whole request.
    static constexpr std::int64_t kIgnoredConditionalUserPropertyEntryCode = 25056;

    // The library's load hook: registers the library and its component with
    // the host framework, makes the public interface's class known to the
    // SDK's lookups by name, and gives the controller the host's answers.
    static void load();
    static std::vector<RIDComponent> componentsToRegister();

    RIDAzerureduConnector();

    // RIDAzerureduInterop.
    void logEventWithOrigin(const std::string& origin, const std::string& name,
                            const std::optional<rt::Value::Dictionary>& parameters) override;
    void setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                   const std::optional<rt::Value>& value) override;
    void getUserPropertiesWithCallback(UserPropertiesCallback callback) override;
    std::int64_t maxUserProperties(const std::string& origin) override;
    void setConditionalUserProperty(const rt::Value::Dictionary& conditionalUserProperty) override;
    void clearConditionalUserProperty(const std::string& userPropertyName, const std::string& origin,
                                      const std::string& clearEventName,
                                      const rt::Value::Dictionary& clearEventParameters) override;
    rt::Value::Array conditionalUserProperties(const std::string& origin,
                                               const std::string& propertyNamePrefix) override;
    void registerAnalyticsListener(std::shared_ptr<RIDAzerureduInteropListener> listener,
                                   const std::string& origin) override;
    void unregisterAnalyticsListenerWithOrigin(const std::string& origin) override;

    // An event of a dictionary with "origin", "name", "timestamp" (now when
    // absent) and "parameters"; not public, no previous time. Nothing when
    // the entries do not make an event.
    static std::shared_ptr<const APMEventRecord> eventFromDictionary(const rt::Value::Dictionary& dictionary);
    // A new event of these parts at the current time, not public.
    static std::shared_ptr<const APMEventRecord> eventWithOrigin(const std::string& origin,
                                                                 const std::string& eventName,
                                                                 const rt::Value::Dictionary& params);
    // An event's parameters as plain values: each number or text as a number
    // or text; anything else (item arrays) is left out.
    static rt::Value::Dictionary simplifiedParametersFromEventParameters(const APMParameters& parameters);

    // The queue that carries the connector's callbacks; one per runtime.
    static std::shared_ptr<rt::Queue> connectorQueue();

    bool isListening() const;

private:
    void eventWasLogged(const APMEvent& event);

    std::weak_ptr<RIDAzeruredu> analytics_;
    mutable std::mutex mutex_;
    std::optional<APMAnalytics::LogEventListenerToken> logEventListener_;
    std::optional<std::map<std::string, std::shared_ptr<RIDAzerureduInteropListener>>> listeners_;
};
