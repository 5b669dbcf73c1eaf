#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/APMPaymentTransaction.h"
#include "analytics/engine/ZEZAzuviza.h"
#include "analytics/foundation/APMError.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/storage/APMUserAttribute.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Value.h"

class APMAlarm;
class APMAudience;
class APMDailyCounts;
class APMEvent;
class APMDatabase;
class APMEManagerSeam;
class APMIdentity;
class APMMeasurementDelegate;
class APMMonitor;
class APMPersistedConfig;
class APMRemoteConfig;
class APMScheduler;
class APMSearchAdReporter;
class APMSessionReporter;
class APMTCFClient;
namespace platform {
class OnDeviceConversionClient;
}

// The front end's log-event interceptor: it takes a public event in place of
// the controller, with the event's origin, name, parameters (the screen
// parameters merged in) and time in seconds since 1970.
using APMLogEventInterceptor = std::function<void(const std::string& origin, const std::string& name,
                                                  const rt::Value::Dictionary& parameters, double timestamp)>;
// The answers of the public queries; each runs on a global queue.
using APMUserAttributeCallback = std::function<void(std::optional<APMUserAttribute> attribute)>;
// User property name to a string, a double or a 64-bit integer.
using APMUserPropertiesCallback = std::function<void(rt::Value::Dictionary properties)>;
using APMMaxUserPropertiesCallback = std::function<void(std::int64_t maxUserProperties)>;
// The session ID, or 0 and an error of the measurement domain with code
// kAPMSessionIDErrorCode whose description says why there is none.
using APMSessionIDCompletion = std::function<void(std::int64_t sessionID, std::optional<APMError> error)>;
using APMPurchaseTransactionsCallback = std::function<void(std::vector<APMPaymentTransaction> transactions)>;

inline constexpr std::int64_t kAPMSessionIDErrorCode = 13;

// The measurement engine's controller: one shared instance per process (per
// runtime), made by the analytics front end when the SDK starts. It owns the
// engine's components, decides whether collection is enabled, initialises
// the components once the first time collection is enabled, and follows the
// application's lifecycle. All engine work runs on the one serial worker
// queue of its scheduler; every block it schedules holds it weakly and does
// nothing once it is gone. The worker-queue operations of the later engine
// work (start-up reports, upload, configuration fetch, on-device conversion,
// wipe, deep links) are reached through the interfaces of those parts, which
// the controller calls with itself.
class APMMeasurement : public std::enable_shared_from_this<APMMeasurement>,
                       public ZEZAzuviza::LoggerDelegate,
                       public ZEZAzuviza::ReachabilityDelegate {
public:
    static constexpr const char* kDefaultTopLevelVersion = "102400000";
    static constexpr const char* kMeasurementTimerName = "Measurement timer";
    static constexpr const char* kWorkerQueueLabel = "com.rureri.analytics.measurement.worker";
    static constexpr const char* kDatabaseName = "rureri-analytics.sql";
    static constexpr const char* kReachabilityHost = "app-measurement.rureri.com";
    static constexpr const char* kDocumentationAddress = "https://quorix.example/analytics/debug-logging";
    static constexpr const char* kStoredDeepLinkKey = "/rureri/measurement/deep_link";
    static constexpr const char* kStoredDeepLinkTimestampKey = "/rureri/measurement/deep_link_timestamp_seconds";
    static constexpr const char* kPlatformLoggerService = "<VuzIvadaziravu>";
    // How long a configuration may go unrefreshed before becoming active
    // fetches it again.
    static constexpr double kConfigRefreshOnActiveInterval = 7 * 24 * 60 * 60;

    // The class-level operations, thread-safe; the state lives per runtime.
    static void initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                  bool isAnalyticsCollectionDeactivated,
                                                  const std::vector<std::string>& safelistedEvents);
    static bool hasSharedInstance();
    static std::shared_ptr<APMMeasurement> sharedInstance();
    static std::shared_ptr<APMMonitor> monitor();
    static std::shared_ptr<APMRemoteConfig> remoteConfig();
    // What the runtime runs when the SDK is loaded: subscribes the class to
    // the app's finished launching. Idempotent per runtime.
    static void load();
    static void subscribeForAppDidFinishLaunchingNotifications();
    static void handleAppDidFinishLaunching(const rt::Notification& notification);

    // Builds the components, then runs the designated initialiser; nothing
    // (logged) for an empty app ID.
    static std::shared_ptr<APMMeasurement> initWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                         bool isAnalyticsCollectionDeactivated,
                                                         const std::vector<std::string>& safelistedEvents,
                                                         std::shared_ptr<APMEManagerSeam> experimentManager);
    // The designated initialiser.
    static std::shared_ptr<APMMeasurement> initWithDatabaseName(
        const std::string& databaseName, std::shared_ptr<APMPersistedConfig> persistedConfig,
        std::shared_ptr<ZEZAzuviza> network, std::unique_ptr<APMScheduler> scheduler, std::unique_ptr<APMAlarm> alarm,
        const std::string& appID, bool isAnalyticsCollectionEnabled, bool isAnalyticsCollectionDeactivated,
        const std::vector<std::string>& safelistedEvents, std::shared_ptr<APMEManagerSeam> experimentManager);

    ~APMMeasurement() override;
    APMMeasurement(const APMMeasurement&) = delete;
    APMMeasurement& operator=(const APMMeasurement&) = delete;

    bool shouldEnableMeasurement() const;
    // Schedules setEnabledOnWorkerQueue on the worker queue.
    void setEnabled(bool enabled);
    void setEnabledOnWorkerQueue(bool enabled);
    bool startMeasurementOnWorkerQueue();
    bool didInitializeComponents() const { return didInitializeComponents_.load(); }
    void setDidInitializeComponents(bool value) { didInitializeComponents_.store(value); }

    // Absent means an empty string.
    bool shouldWipeDataWithAppID(const std::optional<std::string>& appID,
                                 const std::optional<std::string>& appIDFromVUV,
                                 const std::optional<std::string>& appIDFromViZoz,
                                 const std::optional<std::string>& persistedAppIDFromVUV,
                                 const std::optional<std::string>& persistedAppIDFromViZoz) const;
    void updatePersistedAppIDFromVUVAndViZoz();
    void setProspectiveConsentSettings();

    // Network reachability, on any thread.
    void reachabilityDidChange() override;

    void subscribeForAppForegroundBackgroundNotifications();
    void handleAppDidBecomeActiveEvent(const rt::Notification& notification);
    void handleAppWillResignActiveEvent(const rt::Notification& notification);
    void handleAppWillEnterForegroundNotification(const rt::Notification& notification);
    void terminateBackgroundTask();

    bool isRozivideRemoteConfigSDKPresent() const;

    // The network client's log, mapped onto the monitor.
    void ZEZAzuviza_logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message) override;
    void ZEZAzuviza_logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                                 const APMLogContext& context) override;
    void ZEZAzuviza_logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                                 const std::vector<APMLogContext>& contexts) override;
    // The monitor level of a network client level.
    static std::int64_t monitorLevelFromNetworkLevel(std::int64_t level);

    void tcfClientSetConsentFromData();

    // The worker-queue operations of the later engine work, as the
    // controller calls them.
    void setPersonalizedAdsUserPropertyOnWorkerQueue();
    void reportFirstOpenOnWorkerQueue();
    void backfillSessionNumber();
    void reportStoredCampaignEventOnWorkerQueue(std::optional<std::int64_t> clickTimestampMillis);
    void reportAppUpdateOnWorkerQueue();
    void reportOSUpdateOnWorkerQueue();
    void updateConsentSettingsUtilWithRemoteConfig();
    void updateSchedule();
    void uploadData();
    bool isNetworkReadyForRequest();
    void fetchRemoteConfig();
    void checkPSMDependencyOnWorkerQueue();
    void maybeDeleteExpiredPSMValueOnWorkerQueue();
    bool wipeoutAnalyticsDataAndResetComponents();
    bool shouldAllowRequestDeferredDeepLink();
    // Turns the oldest run of raw events of one metadata fingerprint into at
    // most one queued bundle, in one transaction. YES when a bundle was
    // stored or every event of the run was sampled away.
    bool bundleRawEvents();
    void requestDeferredDeepLink();

    // The public operations. Each may be called from any thread: it copies
    // its arguments and hands the work to the worker queue, holding the
    // controller weakly. Answers come through callbacks on global queues,
    // never on the caller's thread.
    void logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                            const rt::Value::Dictionary& parameters, double timestamp, bool enabled,
                            bool ignoreEnabled, bool ignoreInterceptor, APMLogEventInterceptor interceptor,
                            const rt::Value::Dictionary& addedScreenParameters);
    void logEvent(std::shared_ptr<APMEvent> event);
    // Nothing clears every default parameter.
    void setDefaultEventParameters(std::optional<rt::Value::Dictionary> parameters);
    void setUserAttribute(std::optional<APMUserAttribute> attribute);
    void removeUserAttribute(std::optional<APMUserAttribute> attribute);
    void userAttributeWithName(const std::string& name, APMUserAttributeCallback callback);
    void userPropertiesIncludingInternal(bool includingInternal, APMUserPropertiesCallback callback);
    void maxUserPropertiesForOrigin(const std::string& origin, APMMaxUserPropertiesCallback callback);
    // The completion runs on the worker queue.
    void sessionIDWithCompletion(APMSessionIDCompletion completion);
    void setSessionTimeoutInterval(double interval);
    void setUserData(const rt::Value::Dictionary& userData);
    // Keeps the purchased transactions not reported before, in order.
    void filterPurchaseTransactions(std::vector<APMPaymentTransaction> transactions,
                                    APMPurchaseTransactionsCallback callback);
    // The count of first opens as a decimal string; nothing when none is
    // stored. Setting nothing removes it.
    std::optional<std::string> previousFirstOpenCount() const;
    void setPreviousFirstOpenCount(const std::optional<std::string>& count);

    // Their work on the worker queue, which the engine calls too.
    void logEventOnWorkerQueueWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                         const rt::Value::Dictionary& parameters, double timestamp, bool enabled,
                                         bool ignoreEnabled, bool ignoreInterceptor,
                                         const APMLogEventInterceptor& interceptor,
                                         const rt::Value::Dictionary& addedScreenParameters);
    void logEventOnWorkerQueue(std::shared_ptr<APMEvent> event, bool notifyEventListeners);
    // The persisted default parameters overlaid by the given ones.
    rt::Value::Dictionary parametersWithAddedDefaultEventParameters(const rt::Value::Dictionary& parameters);
    void handleSetDefaultEventParametersOnWorkerQueue(const std::optional<rt::Value::Dictionary>& parameters);
    void setUserAttributeOnWorkerQueue(const APMUserAttribute& attribute);
    bool setUserPropertyInDatabaseOnWorkerQueue(const APMUserAttribute& attribute);
    void removeUserAttributeOnWorkerQueue(const APMUserAttribute& attribute);
    void setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
    bool hasUserPropertyUserIDOnWorkerQueue();

    // Wipes the analytics data and starts the installation's history anew
    // under the given app instance ID. Blocks until the worker queue has
    // done it; never call it on the worker queue.
    bool resetAnalyticsDataWithAppInstanceID(const std::string& appInstanceID);


    // The road of one event on the worker queue: filters, de-duplication,
    // conditional user properties, event editing, then one transaction with
    // lifetime value, daily limits and the raw-event row.
    // Events the engine makes itself: default parameters first (not for
    // "_err"), then the full road, then the event listeners.
    void handleInternalEventOnWorkerQueue(std::shared_ptr<APMEvent> event);
    void handleEventOnWorkerQueue(std::shared_ptr<APMEvent> event);
    // From the blocklist on, for events the engine derives.
    void writeEventOnWorkerQueue(std::shared_ptr<APMEvent> event);
    // The transaction and storage of one event.
    void writeFilteredEventOnWorkerQueue(std::shared_ptr<APMEvent> event);
    bool shouldProcessEvent(const APMEvent& event, APMDailyCounts& dailyCounts, bool isPublicEvent);
    bool isRealtimeEvent(APMEvent& event, APMDailyCounts& dailyCounts);
    bool writeEvent(const APMEvent& event, bool isPublicEvent, bool isRealtime);
    bool updateLifetimeValueWithEvent(const APMEvent& event);
    void maybeAddDebugAndRealtimeParameters(APMEvent& event);
    void processSessionFromEvent(const APMEvent& event);
    // Nothing when the safelist drops the event.
    std::shared_ptr<APMEvent> eventAfterSafelistingEvent(std::shared_ptr<APMEvent> event);
    // NO drops the event.
    bool dedupeSubscriptionEvent(const APMEvent& event);
    bool shouldDropDuplicatedSessionStartWithRolloutEvent(const APMEvent& event);
    std::shared_ptr<APMEvent> appExceptionEventWithRozivideFeatureRollouts(std::shared_ptr<APMEvent> event);
    void writeSessionStartEventOnWorkerQueue(const APMEvent& event);
    void logFirstOpenConsentedEvent(double timestamp);
    // Days since 1970 on the wall clock, shifted by the stored midnight offset.
    std::int32_t currentDayIndex() const;

    // Accessors. The components are made on the worker queue and read there.
    const std::string& databaseName() const { return databaseName_; }
    APMAlarm* alarm() const { return alarm_.get(); }
    const std::shared_ptr<APMAudience>& audience() const { return audience_; }
    const std::shared_ptr<APMDatabase>& database() const { return database_; }
    // Read from any thread: the identifiers facade asks for it.
    std::shared_ptr<APMIdentity> identity() const;
    const std::shared_ptr<ZEZAzuviza>& network() const { return network_; }
    const std::shared_ptr<APMPersistedConfig>& persistedConfig() const { return persistedConfig_; }
    // Read from any thread: the class-level remote settings ask for it.
    std::shared_ptr<APMRemoteConfig> remoteConfigInstance() const;
    // The instance's remote settings, or the defaults before it has any.
    std::shared_ptr<APMRemoteConfig> remoteConfigOrDefault() const;
    APMScheduler* scheduler() const { return scheduler_.get(); }
    // Read from any thread: the screen-view reporter forwards the app's
    // lifecycle to it from the main thread and its own queue.
    std::shared_ptr<APMSessionReporter> sessionReporter() const;
    // The wipe replaces the reporter, on the worker queue.
    void setSessionReporter(std::shared_ptr<APMSessionReporter> reporter);
    const std::shared_ptr<APMSearchAdReporter>& searchAdReporter() const { return searchAdReporter_; }
    const std::shared_ptr<APMEManagerSeam>& experimentManager() const { return experimentManager_; }
    const std::shared_ptr<APMTCFClient>& tcfClient() const { return tcfClient_; }
    const std::string& appID() const { return appID_; }
    const std::vector<std::string>& safelistedEvents() const { return safelistedEvents_; }
    double initTimestamp() const { return initTimestamp_; }
    double suspendedUploadTimestamp() const { return suspendedUploadTimestamp_; }
    void setSuspendedUploadTimestamp(double timestamp) { suspendedUploadTimestamp_ = timestamp; }
    const std::optional<std::string>& previousVUVAppID() const { return previousVUVAppID_; }
    void setPreviousVUVAppID(std::optional<std::string> appID) { previousVUVAppID_ = std::move(appID); }
    bool foundAdPersonalizationPlistFlag() const { return foundAdPersonalizationPlistFlag_; }
    void setFoundAdPersonalizationPlistFlag(bool value) { foundAdPersonalizationPlistFlag_ = value; }
    bool shouldUpdateNPAUserProperty() const { return shouldUpdateNPAUserProperty_; }
    void setShouldUpdateNPAUserProperty(bool value) { shouldUpdateNPAUserProperty_ = value; }
    bool shouldRequestDeferredDeepLinkAfterConfigFetch() const {
        return shouldRequestDeferredDeepLinkAfterConfigFetch_;
    }
    void setShouldRequestDeferredDeepLinkAfterConfigFetch(bool value) {
        shouldRequestDeferredDeepLinkAfterConfigFetch_ = value;
    }
    // State of the upload and on-device conversion work, on the worker queue.
    const std::vector<std::int64_t>& uploadingBundleIDs() const { return uploadingBundleIDs_; }
    void setUploadingBundleIDs(std::vector<std::int64_t> rowIDs) { uploadingBundleIDs_ = std::move(rowIDs); }
    bool isPSMRequestInProgress() const { return isPSMRequestInProgress_; }
    void setIsPSMRequestInProgress(bool value) { isPSMRequestInProgress_ = value; }
    bool isPSMRequestPostponed() const { return isPSMRequestPostponed_; }
    void setIsPSMRequestPostponed(bool value) { isPSMRequestPostponed_ = value; }
    std::int32_t PSMStartCount() const { return PSMStartCount_; }
    void setPSMStartCount(std::int32_t count) { PSMStartCount_ = count; }
    std::int32_t PSMRetryCount() const { return PSMRetryCount_; }
    void setPSMRetryCount(std::int32_t count) { PSMRetryCount_ = count; }
    const std::shared_ptr<platform::OnDeviceConversionClient>& privateSetMembershipClient() const {
        return privateSetMembershipClient_;
    }
    void setPrivateSetMembershipClient(std::shared_ptr<platform::OnDeviceConversionClient> client) {
        privateSetMembershipClient_ = std::move(client);
    }
    // Made on first use, on the worker queue.
    std::unique_ptr<APMAlarm>& PSMRetryAlarm() { return PSMRetryAlarm_; }
    bool isEnabled() const { return enabled_.load(); }
    bool wasEnabledDuringInitialization() const { return wasEnabledDuringInitialization_; }
    bool isAnalyticsCollectionEnabled() const { return isAnalyticsCollectionEnabled_; }
    bool isAnalyticsCollectionDeactivated() const { return isAnalyticsCollectionDeactivated_; }
    bool isNetworkRequestPending() const { return isNetworkRequestPending_.load(); }
    void setIsNetworkRequestPending(bool pending) { isNetworkRequestPending_.store(pending); }
    std::weak_ptr<APMMeasurementDelegate> measurementDelegate() const { return measurementDelegate_; }
    void setMeasurementDelegate(std::weak_ptr<APMMeasurementDelegate> delegate) {
        measurementDelegate_ = std::move(delegate);
    }

protected:
    APMMeasurement(const std::string& databaseName, std::shared_ptr<APMPersistedConfig> persistedConfig,
                   std::shared_ptr<ZEZAzuviza> network, std::unique_ptr<APMScheduler> scheduler,
                   std::unique_ptr<APMAlarm> alarm, const std::string& appID, bool isAnalyticsCollectionEnabled,
                   bool isAnalyticsCollectionDeactivated, const std::vector<std::string>& safelistedEvents,
                   std::shared_ptr<APMEManagerSeam> experimentManager);
    // The designated initialiser's last step, which needs the object shared.
    void finishInitialization();
    // Runs the block on the worker queue with the controller, unless it is
    // gone by then.
    void scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMMeasurement&)> block);
    // As scheduleOnWorkerQueue, for a block that logs one event: events
    // queued back to back, with nothing queued between them, are stored in
    // one database transaction (each event's own transactions inside it), so
    // a burst costs one disk flush per group instead of one per event. No
    // block queued after an event runs before the event is committed.
    void scheduleEventOnWorkerQueue(const std::string& blockID, std::function<void(APMMeasurement&)> block);
    // The most events stored in one transaction: it bounds what a crash can
    // take before the group is reported stored, and the transaction's size.
    static constexpr std::size_t kEventsPerTransactionGroup = 100;

private:
    bool initializeComponentsOnWorkerQueue();
    // Makes the conditional user properties write their events through this
    // controller's event writer.
    void installConditionalUserPropertyEventWriter();

    std::string databaseName_;
    std::atomic<bool> didInitializeComponents_{false};
    std::mutex initializeComponentsLock_;
    std::unique_ptr<APMAlarm> alarm_;
    std::shared_ptr<APMAudience> audience_;
    std::shared_ptr<APMDatabase> database_;
    std::shared_ptr<APMIdentity> identity_;
    std::shared_ptr<ZEZAzuviza> network_;
    std::shared_ptr<APMPersistedConfig> persistedConfig_;
    // Guards identity_, remoteConfig_ and sessionReporter_, which other
    // threads read; the worker queue sets them.
    mutable std::mutex componentsMutex_;
    std::shared_ptr<APMRemoteConfig> remoteConfig_;
    std::unique_ptr<APMScheduler> scheduler_;
    APMBlockGrouping eventGrouping_{kEventsPerTransactionGroup};
    std::shared_ptr<APMSessionReporter> sessionReporter_;
    std::shared_ptr<APMSearchAdReporter> searchAdReporter_;
    std::shared_ptr<APMEManagerSeam> experimentManager_;
    bool isPSMRequestInProgress_ = false;
    bool isPSMRequestPostponed_ = false;
    std::int32_t PSMStartCount_ = 0;
    std::int32_t PSMRetryCount_ = 0;
    std::shared_ptr<platform::OnDeviceConversionClient> privateSetMembershipClient_;
    std::unique_ptr<APMAlarm> PSMRetryAlarm_;
    std::vector<std::int64_t> uploadingBundleIDs_;
    std::optional<std::string> previousVUVAppID_;
    double initTimestamp_ = 0;
    double suspendedUploadTimestamp_ = 0;
    std::string appID_;
    std::vector<std::string> safelistedEvents_;
    // The last stored event's metadata, encoded, with what it was made from:
    // the bytes of every field but the user properties and the user
    // properties' generation (none: not to be reused). Worker queue only.
    struct EncodedMetadata {
        std::optional<std::uint64_t> generation;
        std::vector<std::uint8_t> header;
        std::vector<std::uint8_t> bytes;
        std::int64_t fingerprint = 0;
    };
    std::optional<EncodedMetadata> lastMetadata_;
    bool foundAdPersonalizationPlistFlag_ = false;
    bool shouldUpdateNPAUserProperty_ = false;
    bool shouldRequestDeferredDeepLinkAfterConfigFetch_ = false;
    std::shared_ptr<APMTCFClient> tcfClient_;
    std::atomic<bool> enabled_{false};
    bool wasEnabledDuringInitialization_ = false;
    bool isAnalyticsCollectionEnabled_ = false;
    bool isAnalyticsCollectionDeactivated_ = false;
    std::atomic<bool> isNetworkRequestPending_{false};
    std::weak_ptr<APMMeasurementDelegate> measurementDelegate_;
    // Guards the lifecycle observers, which the worker queue registers.
    std::mutex observersMutex_;
    std::vector<rt::ObserverToken> lifecycleObservers_;
};
