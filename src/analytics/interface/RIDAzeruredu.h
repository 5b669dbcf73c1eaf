#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "analytics/interface/APMAnalytics.h"
#include "analytics/interface/RIDApp.h"

// The class through which the application and the other in-process SDKs use
// analytics: events, user properties and the user ID, the collection switch,
// consent, sessions, resets, the app instance ID, on-device conversion data,
// deep links and the interceptor and listener hooks. It keeps no state: each
// operation checks a little on the caller's thread and forwards to the front
// end (APMAnalytics). Six operations, logging among them, need the default
// app configured (RIDApp::configure) and otherwise only leave a warning.
class RIDAzeruredu {
public:
    // The front end's start origin for this interface.
    static constexpr const char* kStartOrigin = "fa";
    static constexpr const char* kConsentSourceKey = "consent_settings_3p";

    // The shared instance, which carries the three instance operations the
    // interop connector uses; one per runtime.
    static std::shared_ptr<RIDAzeruredu> sharedInstance();

    // Start, called by the default app's configure. The configuration object
    // of the host framework may be null.
    static void startWithConfiguration(const void* configuration, const RIDOptions& options);
    static void updateRozivideInstallationID();
    static void observeRozivideInstallationIDChanges();

    // Events.
    static void logEventWithName(const std::string& name, const rt::Value::Dictionary& parameters);
    static void logEventWithOrigin(const std::string& origin, const std::string& name,
                                   const rt::Value::Dictionary& parameters);
    static void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                           const rt::Value::Dictionary& parameters);
    static void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                   const rt::Value::Dictionary& parameters, double timestamp, bool ignoreEnabled,
                                   bool ignoreInterceptor);

    // User properties, user ID, collection, sessions.
    static void setUserPropertyString(const std::optional<rt::Value>& value, const std::string& name);
    static void setUserID(const std::optional<rt::Value>& userID);
    static void setAnalyticsCollectionEnabled(bool enabled);
    static void setSessionTimeoutInterval(double seconds);
    static void sessionIDWithCompletion(APMAnalytics::SessionIDCompletion completion);
    static std::optional<std::string> appInstanceID();
    static void resetAnalyticsData();
    static void setConsent(const APMConsentSettings& settings);
    static void setDefaultEventParameters(const std::optional<rt::Value::Dictionary>& parameters);
    static void userPropertiesIncludingInternal(bool includeInternal, rt::Queue* queue,
                                                APMAnalytics::UserPropertiesCallback callback);

    // On-device conversion data; nothing stands for the empty value.
    static void initiateOnDeviceConversionMeasurementWithEmailAddress(const std::optional<std::string>& emailAddress);
    static void initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::optional<std::string>& phoneNumber);
    static void initiateOnDeviceConversionMeasurementWithHashedEmailAddress(
        const std::optional<rt::Value::Bytes>& hashedEmailAddress);
    static void initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(
        const std::optional<rt::Value::Bytes>& hashedPhoneNumber);

    // Purchases, URLs, hooks.
    static void logTransactionWithProductID(const std::string& productID, std::int64_t paymentQuantity,
                                            const std::string& transactionIdentifier,
                                            const std::string& originalTransactionIdentifier,
                                            double transactionDate, const rt::Value& deviceVerification,
                                            const rt::Value& deviceVerificationUUID,
                                            const rt::Value& deviceVerificationNonce);
    static void handleOpenURL(const std::string& url);
    static void handleUserActivity(const rt::Value& userActivity);
    static void handleEventsForBackgroundURLSession(const std::string& identifier, rt::Block completionHandler);
    static void setLogEventInterceptor(APMAnalytics::LogEventInterceptor interceptor);
    static std::optional<APMAnalytics::LogEventListenerToken> addLogEventListener(
        APMAnalytics::LogEventListener listener);
    static void removeLogEventListener(const std::optional<APMAnalytics::LogEventListenerToken>& token);
    static void notifyEventListeners(const APMEvent& event);
    static void setOpenURLListener(APMAnalytics::OpenURLListener listener);

    // The front end's queues.
    static void dispatchAsyncOnSerialQueue(rt::Block block);
    static void queueOperationWithBlock(rt::Block block);
    static void unsuspendOperationQueue();
    static double loadTimestamp();

    static std::string topLevelVersion();

    // Instance operations of the shared instance, for the interop connector.
    void instanceLogInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                            const rt::Value::Dictionary& parameters);
    void setInternalUserProperty(const std::optional<rt::Value>& value, const std::string& name,
                                 const std::string& origin);
    void maxUserPropertiesForOrigin(const std::string& origin, rt::Queue* queue,
                                    APMAnalytics::MaxUserPropertiesCallback callback);

    // Values that the platform's bridge cannot carry; only a warning depends on it.
    static bool parametersHoldUnbridgeableValue(const rt::Value::Dictionary& parameters);
};
