#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMPaymentTransaction.h"
#include "analytics/foundation/APMError.h"
#include "analytics/foundation/APMValue.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Queue.h"
#include "runtime/Value.h"

class APMEvent;
class APMPaymentQueue;
class APMUserDefaults;
namespace rt {
class OperationQueue;
}

// The front end between every caller of the analytics SDK and the
// measurement controller. It starts the SDK once per runtime, owns the three
// queues through which the public calls reach the controller, stamps events
// with their time in call order, checks arguments on the caller's thread, and
// holds the log-event interceptor, the listeners and the open-URL listener.
// Its user-property, consent and reset operations keep their flags in the
// defaults suite "APMAnalyticsSuiteName".
//
// Nearly everything is a class operation (static); the state lives per
// runtime. One shared instance carries the few instance operations and
// observes the platform payment queue.
//
// Queues: "APMAnalyticsOperationQueue" (one operation at a time, suspended
// until start) hands each queued block on to the serial queue
// "APMAnalyticsQueue", which runs every front-end block in order;
// "APMAnalyticsTimestampQueue" takes an event's time and its place in the
// operation queue in one step.
class APMAnalytics : public std::enable_shared_from_this<APMAnalytics> {
public:
    static constexpr const char* kOperationQueueName = "APMAnalyticsOperationQueue";
    static constexpr const char* kSerialQueueLabel = "APMAnalyticsQueue";
    static constexpr const char* kTimestampQueueLabel = "APMAnalyticsTimestampQueue";
    static constexpr const char* kSuiteName = "APMAnalyticsSuiteName";
    static constexpr const char* kWillStartNotification = "kRIDAzerureduWillStartNotification";
    static constexpr const char* kConfigurationSetEnabledNotification =
        "RIDAzerureduConfigurationSetEnabledNotification";
    // How long the operation queue pauses after handing on user data.
    static constexpr double kUserDataOperationQueuePauseSeconds = 0.5;

    // Origins.
    static constexpr const char* kOriginApp = "app";
    static constexpr const char* kOriginAuto = "auto";
    static constexpr const char* kOriginAdLibrary = "am";
    static constexpr const char* kOriginPublicInterface = "fa";

    // Start options.
    static constexpr const char* kOptionLogTag = "vuz_ivadaziravu_log_tag";
    static constexpr const char* kOptionCollectionEnabled = "ROZIVIDE_ANALYTICS_COLLECTION_ENABLED";
    static constexpr const char* kOptionCollectionDeactivated = "ROZIVIDE_ANALYTICS_COLLECTION_DEACTIVATED";
    // The host framework's configuration object, given as its address (an
    // integer): the notifications it posts carry that address as their object.
    static constexpr const char* kOptionConfiguration = "ROZIVIDE_ANALYTICS_CONFIGURATION";
    static constexpr const char* kOptionSafelistedEvents = "safelisted_events";

    // Keys of the defaults suite.
    static constexpr const char* kResetRetryCountKey = "reset_retry_count";
    static constexpr const char* kNeedFirstOpenAfterResetKey = "need_first_open_after_reset";
    static constexpr const char* kAppInstanceIDAfterResetKey = "app_instance_id_after_reset";
    static constexpr const char* kDeferredAnalyticsCollectionKey = "deferred_analytics_collection";
    static constexpr const char* kConsentSettingsKey = "consent_settings";
    static constexpr const char* kConsentSettings3PKey = "consent_settings_3p";
    static constexpr const char* kConsentSettingsTCFKey = "consent_settings_tcf";
    static constexpr const char* kConsentSourceKey = "consent_source";
    static constexpr const char* kConsentSettingsOnStartKey = "consent_settings_on_start";
    static constexpr const char* kDeferredConsentResetKey = "deferred_consent_reset";

    // The user property handled apart from the others.
    static constexpr const char* kAllowPersonalizedAdsProperty = "allow_personalized_ads";

    // Called in place of storing a public event: origin, name, parameters
    // (with the added screen parameters merged in) and time in seconds.
    using LogEventInterceptor = APMLogEventInterceptor;
    using LogEventListener = std::function<void(const APMEvent& event)>;
    // Refers to one added listener; only equality matters.
    struct LogEventListenerToken {
        std::uint64_t identifier = 0;
        bool operator==(const LogEventListenerToken&) const = default;
        bool operator<(const LogEventListenerToken& other) const { return identifier < other.identifier; }
    };
    using OpenURLListener = std::function<void(const std::string& url)>;
    using SessionIDCompletion = APMSessionIDCompletion;
    using UserPropertiesCallback = APMUserPropertiesCallback;
    using MaxUserPropertiesCallback = APMMaxUserPropertiesCallback;
    using PaymentTransactions = std::vector<APMPaymentTransaction>;

    // The shared instance, made on first use, one per runtime.
    static std::shared_ptr<APMAnalytics> sharedInstance();
    APMAnalytics();
    // Leaves the payment queue's observers.
    ~APMAnalytics();
    APMAnalytics(const APMAnalytics&) = delete;
    APMAnalytics& operator=(const APMAnalytics&) = delete;

    // --- Start and queues ---------------------------------------------------

    static void startWithAppID(const std::string& appID, const std::string& origin,
                               const rt::Value::Dictionary& options);
    static std::shared_ptr<rt::Queue> queue();
    static void dispatchAsyncOnSerialQueue(rt::Block block);
    static bool isCurrentQueueSerialQueue();
    static void queueOperationWithBlock(rt::Block block);
    // Queues the block, then, unless the operation queue is suspended, waits
    // until every operation has been handed on and pauses the queue for
    // kUserDataOperationQueuePauseSeconds.
    static void queueOperationWithBlockThenWait(rt::Block block);
    static void unsuspendOperationQueue();

    // Seconds since 1970, guarded by a lock.
    static double loadTimestamp();
    static void setLoadTimestamp(double timestamp);

    // --- Events -------------------------------------------------------------

    static void logEventWithName(const std::string& name, const rt::Value::Dictionary& parameters);
    static void logEventWithOrigin(const std::string& origin, const std::string& name,
                                   const rt::Value::Dictionary& parameters);
    static void logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                           const rt::Value::Dictionary& parameters);
    static void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                   const rt::Value::Dictionary& parameters);
    static void logInternalEventWithOrigin(const std::string& origin, const std::string& name, double timestamp,
                                           const rt::Value::Dictionary& parameters);
    static void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                   const rt::Value::Dictionary& parameters, double timestamp, bool ignoreEnabled,
                                   bool ignoreInterceptor);
    // The instance operation of logInternalEventWithOrigin: for origin "am" a
    // decimal "_aeid" text becomes its 64-bit integer value first.
    void instanceLogInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                            const rt::Value::Dictionary& parameters);
    // The serial-queue step: hands the event to the controller.
    static void logEventOnSerialQueueWithOrigin(const std::string& origin, bool isPublicEvent,
                                                const std::string& name, const rt::Value::Dictionary& parameters,
                                                double timestamp, bool ignoreEnabled, bool ignoreInterceptor,
                                                const std::optional<rt::Value::Dictionary>& addedScreenParameters);

    // --- Collection, sessions and user data ---------------------------------

    static void setAnalyticsEnabled(bool enabled);
    static void setAnalyticsEnabled(bool enabled, bool persistSetting);
    static void setSessionTimeoutInterval(double seconds);
    static void sessionIDWithCompletion(SessionIDCompletion completion);
    static void setUserData(const rt::Value::Dictionary& userData);
    static void setUserDataOnSerialQueue(const rt::Value::Dictionary& userData);
    // Nothing clears every default parameter.
    static void setDefaultEventParameters(const std::optional<rt::Value::Dictionary>& parameters);

    // --- URLs, interceptor, listeners, other --------------------------------

    static void handleOpenURL(const std::string& url);
    static void handleUserActivity(const rt::Value& userActivity);
    static void setOpenURLListener(OpenURLListener listener);
    static void setLogEventInterceptor(LogEventInterceptor interceptor);
    // Nothing for a missing listener.
    static std::optional<LogEventListenerToken> addLogEventListener(LogEventListener listener);
    static void removeLogEventListener(const std::optional<LogEventListenerToken>& token);
    static void notifyEventListeners(const APMEvent& event);
    static void notifyEventListenersOnSerialQueue(const APMEvent& event);
    // Observes "RIDAzerureduConfigurationSetEnabledNotification" posted by
    // the configuration object; nothing observes nothing.
    static void observeNotificationsForAnalyticsConfiguration(const void* configuration);
    static void handleSetEnabled(const rt::Notification& notification);
    static void handleEventsForBackgroundURLSession(const std::string& identifier, rt::Block completionHandler);
    static void createAppDelegateProxy();
    static void maybeEnableTagManager();
    static void logTransactionWithProductID(const std::string& productID, std::int64_t paymentQuantity,
                                            const std::string& transactionIdentifier,
                                            const std::string& originalTransactionIdentifier,
                                            double transactionDate, const rt::Value& deviceVerification,
                                            const rt::Value& deviceVerificationUUID,
                                            const rt::Value& deviceVerificationNonce);
    // The class operation behind the payment-queue observer.
    static void paymentQueueUpdatedTransactions(std::shared_ptr<APMPaymentQueue> paymentQueue,
                                                const PaymentTransactions& transactions);
    // What the platform payment queue calls on its observer.
    void paymentQueue(std::shared_ptr<APMPaymentQueue> paymentQueue, const PaymentTransactions& transactions);

    // --- User properties ----------------------------------------------------

    // Nothing as the value removes the property.
    static void setUserPropertyString(const std::optional<rt::Value>& value, const std::string& name);
    static void setUserID(const std::optional<rt::Value>& userID);
    static void setUserAttributeNumber(const std::optional<rt::Value>& number, const std::string& name);
    static void removeUserAttributeForName(const std::string& name);
    void setInternalUserProperty(const std::optional<rt::Value>& value, const std::string& name,
                                 const std::string& origin);
    static void removeInternalUserAttributeForName(const std::string& name);
    // The queue is not owned; it must outlive the answer (the runtime's main
    // and global queues do).
    static void userPropertiesIncludingInternal(bool includeInternal, rt::Queue* queue,
                                                UserPropertiesCallback callback);
    void maxUserPropertiesForOrigin(const std::string& origin, rt::Queue* queue,
                                    MaxUserPropertiesCallback callback);

    // --- Identity, consent and reset ----------------------------------------

    // Nothing while analytics storage is denied.
    static std::optional<std::string> appInstanceID();
    static void setConsent(const APMConsentSettings& settings);
    static void setConsent(const APMConsentSettings& settings, const std::string& key);
    static void loadPersistedConsentSettings();
    static void persistConsentSettings(const APMConsentSettings& settings, std::int64_t source);
    static std::int64_t persistedConsentSource();
    static void clearConsent();
    static void resetAnalyticsData();

    // The suite's flags for reset and consent.
    static std::int64_t resetRetryCount();
    // Below 1 removes the key.
    static void setResetRetryCount(std::int64_t count);
    static bool needFirstOpenAfterReset();
    static void setNeedFirstOpenAfterReset(bool value);
    static void removeNeedFirstOpenAfterReset();
    static std::optional<std::string> appInstanceIDAfterReset();
    static void setAppInstanceIDAfterReset(const std::optional<std::string>& appInstanceID);
    static std::optional<rt::Value> deferredAnalyticsCollection();
    static void setDeferredAnalyticsCollection(const std::optional<rt::Value>& value);
    static std::optional<rt::Value> consentSettingsTCF();
    static std::optional<rt::Value> consentSettings3P();
    static std::optional<rt::Value> consentSettings1P();
    static std::optional<rt::Value> consentSettings1PStart();
    static std::optional<rt::Value> deferredResetOnDeniedConsent();
    static void removeStartUpConsentSettings();
    static void removeDeferredResetOnDeniedConsent();
    // The suite itself, shared with the queued work.
    static std::shared_ptr<APMUserDefaults> userDefaults();

private:
    struct State;
    static std::shared_ptr<State> state();

    // The payment queue this instance observes, which it leaves when it goes.
    std::mutex paymentQueueMutex_;
    std::weak_ptr<APMPaymentQueue> observedPaymentQueue_;
};

// Whether the application is in the foreground, as the screen-view reporter
// sees it.
bool APMIsAppActive();
