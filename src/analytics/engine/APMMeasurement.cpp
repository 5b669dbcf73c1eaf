/*
 * Owns the measurement controller of one runtime: its creation, start-up, enabling and its
 * reactions to app lifecycle and network events. The first call to
 * initializeSharedInstanceWithAppID builds the controller, and finishInitialization then schedules
 * setEnabledOnWorkerQueue, which builds the identity, database, remote config, audience and
 * reporters once through initializeComponentsOnWorkerQueue. Class-level state lives in per-runtime
 * structs, each behind its own mutex. Instance work runs as worker-queue blocks that hold the
 * controller weakly, and componentsMutex_ guards the components that other threads read.
 * Event-level work such as uploading, bundling, deep links and data wipes is passed, with the
 * controller, to helper objects.
 */
#include "analytics/engine/APMMeasurement.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMAdExposureReporter.h"
#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMAudience.h"
#include "analytics/engine/APMBackwardCompatibilityUtil.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMExperimentManagerProvider.h"
#include "analytics/engine/APMHostFramework.h"
#include "analytics/engine/APMIdentifiers.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurementBundler.h"
#include "analytics/engine/APMMeasurementConfigFetcher.h"
#include "analytics/engine/APMMeasurementDataWipe.h"
#include "analytics/engine/APMMeasurementDeepLinks.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/engine/APMMeasurementOnDeviceConversion.h"
#include "analytics/engine/APMMeasurementStartReporting.h"
#include "analytics/engine/APMMeasurementUploader.h"
#include "analytics/engine/APMScreenViewReporter.h"
#include "analytics/engine/APMSearchAdReporter.h"
#include "analytics/engine/APMSessionReporter.h"
#include "analytics/engine/APMStoredDeepLink.h"
#include "analytics/engine/APMTCFClient.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMFileUtil.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/storage/APMDatabase.h"
#include "runtime/Application.h"
#include "runtime/Runtime.h"

namespace {

// Block IDs of the worker-queue blocks, one per call site.
constexpr const char* kBlockIDSetEnabled = "APMMeasurement:613";
constexpr const char* kBlockIDReachability = "APMMeasurement:1043";
constexpr const char* kBlockIDBecomeActive = "APMMeasurement:4219";
constexpr const char* kBlockIDResignActive = "APMMeasurement:4272";

constexpr std::int64_t kMessageCodeNotCreatedWarning = 23147;
constexpr const char* kNotCreatedWarning =
    "Rureri Analytics for Rozivide has not been created. Please, configure Rozivide by calling [RIDApp configure]";

// A reset that has not succeeded is retried at start up to this many times.
constexpr std::int64_t kMaxResetRetryCount = 9;

// The persisted collection switch.
constexpr std::int64_t kMeasurementStateEnabled = 1;
// Any other persisted value means no explicit choice was stored, and the flag given at start-up
// decides instead.
constexpr std::int64_t kMeasurementStateDisabled = 2;

// The class-level state of one runtime: the shared controller and whether
// its creation was attempted, under one mutex.
struct ControllerSlot {
    // initializationAttempted and instance are read and written only under this mutex, so creating
    // and looking up the controller cannot interleave.
    std::mutex mutex;
    bool initializationAttempted = false;
    std::shared_ptr<APMMeasurement> instance;
};

// One flag per runtime, so each runtime installs its monitor at most once.
struct MonitorOnce {
    std::once_flag once;
};

// The registration token is held here so the launch observer is added only once per runtime.
struct LaunchSubscription {
    std::mutex mutex;
    rt::ObserverToken registration;
};

rt::Runtime& runtime() { return rt::Runtime::current(); }
double now() { return runtime().clock().now(); }

// A missing ID and an empty ID are treated alike in every app ID comparison below.
bool isSet(const std::optional<std::string>& text) { return text && !text->empty(); }

std::string withDocumentation(const std::string& text) {
    return text + " (" + APMMeasurement::kDocumentationAddress + ")";
}

struct LaunchArguments {
    const char* debugEnabled;
    const char* debugDisabled;
    const char* verboseEnabled;
    const char* verboseDisabled;
};

// The argument names shown in the log hints depend on whether the public interface is linked.
LaunchArguments launchArguments(bool publicInterfacePresent) {
    if (publicInterfacePresent) {
        return {"-RIDAzerureduDebugEnabled", "-noRIDAzerureduDebugEnabled", "-RIDAzerureduVerboseLoggingEnabled",
                "-RIDAzerureduVerboseLoggingDisabled"};
    }
    return {"-APMAnalyticsDebugEnabled", "-noAPMAnalyticsDebugEnabled", "-APMAnalyticsVerboseLoggingEnabled",
            "-APMAnalyticsVerboseLoggingDisabled"};
}

}  // namespace

// Class-level operations.

void APMMeasurement::initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                       bool isAnalyticsCollectionDeactivated,
                                                       const std::vector<std::string>& safelistedEvents) {
    // runtime().shared gives the one ControllerSlot of the current runtime, so separate runtimes
    // keep separate controllers.
    auto slot = runtime().shared<ControllerSlot>();
    std::lock_guard lock(slot->mutex);
    if (slot->initializationAttempted) return;
    // Only the first call ever creates an instance, also when its app ID
    // turns out to be empty.
    slot->initializationAttempted = true;
    if (appID.empty()) return;
    // Called first so the monitor exists before anything below logs.
    monitor();
    APMMeasurementEngineServices::installIfNeeded();
    // The provider takes the slot's lock each time it is called, so it answers null until the
    // assignment below has finished and the lock is released.
    APMIdentifiers::setMeasurementIdentityProvider([]() -> std::shared_ptr<APMIdentity> {
        if (!hasSharedInstance()) return nullptr;
        auto measurement = sharedInstance();
        return measurement ? measurement->identity() : nullptr;
    });
    // If initWithAppID fails, instance stays null while initializationAttempted stays true, so
    // later calls do not try again.
    slot->instance = initWithAppID(appID, isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated,
                                   safelistedEvents, APMExperimentManagerProvider::sharedInstance());
}

bool APMMeasurement::hasSharedInstance() {
    auto slot = runtime().shared<ControllerSlot>();
    std::lock_guard lock(slot->mutex);
    return slot->initializationAttempted && slot->instance;
}

std::shared_ptr<APMMeasurement> APMMeasurement::sharedInstance() {
    auto slot = runtime().shared<ControllerSlot>();
    std::lock_guard lock(slot->mutex);
    // The warning is logged only when no creation was ever attempted and the public interface is
    // present. Either way the answer may be null.
    if (!slot->initializationAttempted) {
        auto host = APMHostFramework::current();
        if (host->isPublicInterfacePresent()) {
            host->logWarning(kPlatformLoggerService, kMessageCodeNotCreatedWarning, kNotCreatedWarning);
        }
    }
    return slot->instance;
}

std::shared_ptr<APMMonitor> APMMeasurement::monitor() {
    auto once = runtime().shared<MonitorOnce>();
    // call_once keeps two threads from both installing a monitor.
    std::call_once(once->once, [] {
        // A monitor installed before the SDK started (a test's) is kept.
        if (!APMMonitorWasInstalled()) {
            APMInstallMonitor(APMMonitor::initWithLibraryVersion(APMIdentity::vuzIvadaziravuLibraryVersion()));
        }
    });
    return APMCurrentMonitor();
}

std::shared_ptr<APMRemoteConfig> APMMeasurement::remoteConfig() {
    // The instance is copied out and the slot lock released before remoteConfigInstance takes
    // componentsMutex_, so the two locks are never held together here.
    std::shared_ptr<APMMeasurement> instance;
    {
        auto slot = runtime().shared<ControllerSlot>();
        std::lock_guard lock(slot->mutex);
        instance = slot->instance;
    }
    if (instance) {
        if (auto config = instance->remoteConfigInstance()) return config;
    }
    return APMRemoteConfig::defaultInstance();
}

void APMMeasurement::load() { subscribeForAppDidFinishLaunchingNotifications(); }

void APMMeasurement::subscribeForAppDidFinishLaunchingNotifications() {
    auto slot = runtime().shared<LaunchSubscription>();
    std::lock_guard lock(slot->mutex);
    // A second call after registration does nothing.
    if (slot->registration) return;
    slot->registration = runtime().notificationCenter().addObserver(
        rt::app::kDidFinishLaunching, [](const rt::Notification& notification) { handleAppDidFinishLaunching(notification); });
}

void APMMeasurement::handleAppDidFinishLaunching(const rt::Notification& notification) {
    APMScreenViewReporter::sharedInstance();
    // A launch notification with no user info carries no stored URL, so the deep-link handler is
    // skipped.
    if (!notification.userInfo.empty()) {
        APMMeasurementDeepLinks::current()->handleStoredURLAfterAppLaunchWithNotification(notification);
    }
}

// Construction.

std::shared_ptr<APMMeasurement> APMMeasurement::initWithAppID(const std::string& appID,
                                                              bool isAnalyticsCollectionEnabled,
                                                              bool isAnalyticsCollectionDeactivated,
                                                              const std::vector<std::string>& safelistedEvents,
                                                              std::shared_ptr<APMEManagerSeam> experimentManager) {
    auto log = monitor();
    if (appID.empty()) {
        log->logWithLevel(kLevelCritical, 23170, "Cannot start Measurement. App ID is empty.");
        return nullptr;
    }
    auto host = APMHostFramework::current();
    const bool publicInterfacePresent = host->isPublicInterfacePresent();
    // The top-level version from the host replaces the default only when the public interface is
    // present and supplies one.
    std::string version = kDefaultTopLevelVersion;
    if (publicInterfacePresent) {
        if (auto topLevel = host->topLevelVersion()) version = *topLevel;
    }
    log->logWithLevel(kLevelNotice, 23007, "Analytics v." + version + " started");
    if (publicInterfacePresent) {
        log->logWithLevel(kLevelVerbose, 23222, "Build " + std::to_string(APMIdentity::vuzIvadaziravuLibraryVersion()));
    }
    const auto arguments = launchArguments(publicInterfacePresent);
    // Each hint names the argument that flips the current mode: when debug mode is on, it shows
    // the argument that disables it.
    if (log->isDebugModeEnabled()) {
        log->logWithLevel(kLevelNotice, 23008,
                          withDocumentation(std::string("To disable debug logging set the following application "
                                                        "argument: ") +
                                            arguments.debugDisabled));
    } else {
        log->logWithLevel(kLevelNotice, 23008,
                          withDocumentation(std::string("To enable debug logging set the following application "
                                                        "argument: ") +
                                            arguments.debugEnabled));
    }
    log->logWithLevel(kLevelDebug, 23009, "Debug logging enabled");
    if (log->isVerboseLoggingEnabled()) {
        log->logWithLevel(kLevelDebug, 23207,
                          withDocumentation(std::string("To disable verbose logging set the following application "
                                                        "argument: ") +
                                            arguments.verboseDisabled));
    } else {
        log->logWithLevel(kLevelDebug, 23207,
                          withDocumentation(std::string("To enable verbose logging set the following application "
                                                        "argument: ") +
                                            arguments.verboseEnabled));
    }

    // Start-up goes on without a network client. The failure is logged and the controller gets a
    // null network.
    auto network = ZEZAzuviza::initWithReachabilityHost(kReachabilityHost);
    if (network) {
        network->setIsDebugMode(log->isDebugModeEnabled());
    } else {
        log->logWithLevel(kLevelCritical, 23010, "Failed to initialize network component");
    }
    // The alarm fires on the scheduler's shared worker queue, so timer work runs in order with the
    // other worker blocks.
    auto scheduler = APMScheduler::initWithWorkerQueueLabel(kWorkerQueueLabel);
    auto alarm = APMAlarm::initWithDispatchQueue(scheduler->sharedWorkerQueue(), kMeasurementTimerName);
    auto measurement = initWithDatabaseName(
        kDatabaseName, APMPersistedConfig::sharedInstance(), network, std::move(scheduler), std::move(alarm), appID,
        isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated, safelistedEvents, std::move(experimentManager));
    // The client tells its new controller of its log and of reachability;
    // it holds it weakly.
    if (network && measurement) {
        // Both delegate roles are the same controller object, cast to each interface the client
        // expects.
        network->setLoggerDelegate(std::static_pointer_cast<ZEZAzuviza::LoggerDelegate>(measurement));
        network->setReachabilityDelegate(std::static_pointer_cast<ZEZAzuviza::ReachabilityDelegate>(measurement));
    }
    return measurement;
}

std::shared_ptr<APMMeasurement> APMMeasurement::initWithDatabaseName(
    const std::string& databaseName, std::shared_ptr<APMPersistedConfig> persistedConfig,
    std::shared_ptr<ZEZAzuviza> network, std::unique_ptr<APMScheduler> scheduler, std::unique_ptr<APMAlarm> alarm,
    const std::string& appID, bool isAnalyticsCollectionEnabled, bool isAnalyticsCollectionDeactivated,
    const std::vector<std::string>& safelistedEvents, std::shared_ptr<APMEManagerSeam> experimentManager) {
    // finishInitialization runs only after the shared_ptr owns the object, because setEnabled
    // captures weak_from_this, which would be empty inside the constructor.
    std::shared_ptr<APMMeasurement> measurement(
        new APMMeasurement(databaseName, std::move(persistedConfig), std::move(network), std::move(scheduler),
                           std::move(alarm), appID, isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated,
                           safelistedEvents, std::move(experimentManager)));
    measurement->finishInitialization();
    return measurement;
}

APMMeasurement::APMMeasurement(const std::string& databaseName, std::shared_ptr<APMPersistedConfig> persistedConfig,
                               std::shared_ptr<ZEZAzuviza> network, std::unique_ptr<APMScheduler> scheduler,
                               std::unique_ptr<APMAlarm> alarm, const std::string& appID,
                               bool isAnalyticsCollectionEnabled, bool isAnalyticsCollectionDeactivated,
                               const std::vector<std::string>& safelistedEvents,
                               std::shared_ptr<APMEManagerSeam> experimentManager)
    : databaseName_(databaseName),
      alarm_(std::move(alarm)),
      network_(std::move(network)),
      persistedConfig_(std::move(persistedConfig)),
      scheduler_(std::move(scheduler)),
      experimentManager_(std::move(experimentManager)),
      appID_(appID),
      safelistedEvents_(safelistedEvents),
      isAnalyticsCollectionEnabled_(isAnalyticsCollectionEnabled),
      isAnalyticsCollectionDeactivated_(isAnalyticsCollectionDeactivated) {
    // The load time is the first one ever persisted, so it survives
    // relaunches.
    std::optional<double> persisted;
    // Once a load time is stored, relaunches reuse it. Only the very first launch reads the front
    // end's time and persists it.
    if (auto value = persistedConfig_->loadTimestampValue()) persisted = value->asDouble();
    if (persisted) {
        initTimestamp_ = *persisted;
    } else {
        initTimestamp_ = APMAnalyticsFrontEnd::current()->loadTimestamp();
        persistedConfig_->setLoadTimestampValue(rt::Value(initTimestamp_));
    }
}

void APMMeasurement::finishInitialization() {
    // Decided on the calling thread from the flags and persisted state. The worker block applies
    // it later.
    const bool decision = shouldEnableMeasurement();
    // Asynchronous: `enabled` itself is written on the worker queue.
    setEnabled(decision);
    // This records the decision, not the outcome: a start that fails later still leaves this true.
    wasEnabledDuringInitialization_ = decision;
    installConditionalUserPropertyEventWriter();
}

APMMeasurement::~APMMeasurement() = default;

void APMMeasurement::scheduleOnWorkerQueue(const std::string& blockID, std::function<void(APMMeasurement&)> block) {
    std::weak_ptr<APMMeasurement> weakSelf = weak_from_this();
    // A block that runs after the controller is gone does nothing, and the queue does not keep the
    // controller alive.
    scheduler_->scheduleOnWorkerQueueBlockID(blockID, [weakSelf, block = std::move(block)] {
        if (auto self = weakSelf.lock()) block(*self);
    });
}

void APMMeasurement::scheduleEventOnWorkerQueue(const std::string& blockID,
                                                std::function<void(APMMeasurement&)> block) {
    std::weak_ptr<APMMeasurement> weakSelf = weak_from_this();
    // Blocks in the same eventGrouping_ are run as a batch. When a database exists, the batch runs
    // inside one combined transaction. Before the components exist, the blocks run without one.
    scheduler_->scheduleGroupedOnWorkerQueueBlockID(
        eventGrouping_, blockID,
        [weakSelf, block = std::move(block)] {
            if (auto self = weakSelf.lock()) block(*self);
        },
        [weakSelf](std::size_t size, const std::function<void()>& runBlocks) {
            auto self = weakSelf.lock();
            const std::shared_ptr<APMDatabase> database = self ? self->database_ : nullptr;
            if (!database) {
                runBlocks();
                return;
            }
            database->performTransactionsAsOne(size, runBlocks);
        });
}

std::shared_ptr<APMRemoteConfig> APMMeasurement::remoteConfigInstance() const {
    // identity_, remoteConfig_ and sessionReporter_ are set on the worker queue but read from
    // other threads, so every access goes through componentsMutex_.
    std::lock_guard lock(componentsMutex_);
    return remoteConfig_;
}

std::shared_ptr<APMIdentity> APMMeasurement::identity() const {
    std::lock_guard lock(componentsMutex_);
    return identity_;
}

std::shared_ptr<APMRemoteConfig> APMMeasurement::remoteConfigOrDefault() const {
    if (auto config = remoteConfigInstance()) return config;
    return APMRemoteConfig::defaultInstance();
}

// Enabling and disabling.

bool APMMeasurement::shouldEnableMeasurement() const {
    // Deactivation overrides everything, then a persisted switch, then the start-up flag. For
    // example, a persisted state of 2 turns collection off even when isAnalyticsCollectionEnabled
    // is true.
    if (isAnalyticsCollectionDeactivated_) return false;
    switch (persistedConfig_->measurementEnabledState()) {
        case kMeasurementStateEnabled:
            return true;
        case kMeasurementStateDisabled:
            return false;
        default:
            return isAnalyticsCollectionEnabled_;
    }
}

void APMMeasurement::setEnabled(bool enabled) {
    scheduleOnWorkerQueue(kBlockIDSetEnabled,
                          [enabled](APMMeasurement& self) { self.setEnabledOnWorkerQueue(enabled); });
}

void APMMeasurement::setEnabledOnWorkerQueue(bool enable) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("setIsEnabledOnWorkerQueue");
    auto log = monitor();
    // Enabling while deactivated is refused and enabled_ is left unchanged. Disabling still runs.
    if (isAnalyticsCollectionDeactivated_ && enable) {
        log->logWithLevel(kLevelNotice, 23206, "Analytics collection deactivated");
        return;
    }
    auto frontEnd = APMAnalyticsFrontEnd::current();
    // The value is written only while the stored one reads as zero. Enabling writes 0 and leaves
    // it open; disabling writes 1, after which this line no longer changes it.
    if (!isAnalyticsCollectionDeactivated_ && !frontEnd->deferredAnalyticsCollection()) {
        frontEnd->setDeferredAnalyticsCollection(enable ? 0 : 1);
    }
    enabled_ = enable;
    if (enable) {
        // enabled_ is already true here. A failed start schedules a disable block, which later
        // sets it back to false and stops the reporters.
        if (!startMeasurementOnWorkerQueue()) {
            log->logWithLevel(kLevelFault, 23011, "Failed to start Analytics. Analytics is disabled");
            setEnabled(false);
            return;
        }
        if (sessionReporter_) sessionReporter_->setReportingEnabled(true);
        APMAdExposureReporter::sharedInstance()->setReportingEnabled(true);
        if (searchAdReporter_) searchAdReporter_->setSearchAdReporterEnabled(true);
        log->logWithLevel(kLevelNotice, 23012, "Analytics collection enabled");
        return;
    }
    // Disabling cancels the upload alarm and switches off every reporter that exists. Components
    // already built are kept.
    APMRemoveExpiredStoredDeepLink();
    if (alarm_) alarm_->cancel();
    if (sessionReporter_) sessionReporter_->setReportingEnabled(false);
    APMAdExposureReporter::sharedInstance()->setReportingEnabled(false);
    if (searchAdReporter_) searchAdReporter_->setSearchAdReporterEnabled(false);
    log->logWithLevel(kLevelNotice, 23013, "Analytics collection disabled");
}

bool APMMeasurement::startMeasurementOnWorkerQueue() {
    APMScheduler::checkOnBackgroundThreadWithMethodName("startMeasurementOnWorkerQueue");
    {
        // The lock keeps two enable blocks from building components twice. The flag is set only on
        // success, so a failed build is retried at the next enable.
        std::lock_guard lock(initializeComponentsLock_);
        if (!didInitializeComponents()) {
            if (!initializeComponentsOnWorkerQueue()) return false;
            setDidInitializeComponents(true);
        }
    }
    setPersonalizedAdsUserPropertyOnWorkerQueue();
    auto frontEnd = APMAnalyticsFrontEnd::current();
    // The first open owed after a reset is reported once, then the marker is removed so a later
    // start does not repeat it.
    if (frontEnd->needFirstOpenAfterReset()) {
        reportFirstOpenOnWorkerQueue();
        frontEnd->removeNeedFirstOpenAfterReset();
    }
    updateSchedule();
    if (APMBackwardCompatibilityUtil::disableZODOdevozarara()) {
        monitor()->logWithLevel(kLevelCritical, 23210, "ZODOdevozarara has been disabled");
    }
    return true;
}

bool APMMeasurement::initializeComponentsOnWorkerQueue() {
    auto log = monitor();
    auto frontEnd = APMAnalyticsFrontEnd::current();

    {
        auto identity = APMIdentity::sharedInstance();
        // Without an identity the start fails, and setEnabledOnWorkerQueue schedules a disable.
        if (!identity) return false;
        std::lock_guard lock(componentsMutex_);
        identity_ = std::move(identity);
    }

    // Consent is settled before any wipe, identifier refresh or database use.
    setProspectiveConsentSettings();
    frontEnd->removeStartUpConsentSettings();
    frontEnd->removeDeferredResetOnDeniedConsent();

    if (shouldWipeDataWithAppID(appID_, identity_->appIDFromVUV(), identity_->appIDFromViZoz(),
                                persistedConfig_->appIDFromVUV(), persistedConfig_->appIDFromViZoz())) {
        // The retry count goes up before the wipe and back to 0 only on success. A wipe that fails
        // (or never finishes) therefore makes the next start wipe again, for counts 1 through 9.
        // At 10 the decision falls back to comparing app IDs.
        frontEnd->setResetRetryCount(frontEnd->resetRetryCount() + 1);
        if (wipeoutAnalyticsDataAndResetComponents()) {
            frontEnd->setResetRetryCount(0);
        } else {
            log->logWithLevel(kLevelWarningHigh, 23208, "Failed to wipe out Analytics data");
        }
    }

    // Identifiers are refreshed after a possible wipe. An app instance ID saved across a reset
    // then replaces the fresh one and is cleared so it is applied only once.
    identity_->updateIdentifiers();
    const std::string appInstanceIDAfterReset = frontEnd->appInstanceIDAfterReset();
    if (!appInstanceIDAfterReset.empty()) {
        identity_->setAppInstanceID(appInstanceIDAfterReset);
        frontEnd->setAppInstanceIDAfterReset(std::nullopt);
    }
    // The current IDs are persisted after the wipe check, so the next start compares against them.
    updatePersistedAppIDFromVUVAndViZoz();

    // Opening the database is tried twice. A second failure stops the start.
    std::shared_ptr<APMDatabase> database = APMDatabase::initWithDatabaseName(databaseName_, persistedConfig_, nullptr);
    if (!database) database = APMDatabase::initWithDatabaseName(databaseName_, persistedConfig_, nullptr);
    if (!database) return false;
    database_ = database;

    auto config = APMRemoteConfig::initWithAppID(appID_, database_, experimentManager_);
    if (!config) return false;
    {
        std::lock_guard lock(componentsMutex_);
        remoteConfig_ = config;
    }

    audience_ = APMAudience::initWithDatabase(database_);
    if (!audience_) return false;

    setSessionReporter(APMSessionReporter::initWithPersistedConfig(persistedConfig_));

    APMError backupError;
    // The whole folder that holds the database file is excluded from backup. A failure is only
    // logged.
    const std::string storageFolder = std::filesystem::path(database_->databasePath()).parent_path().string();
    if (!APMExcludeFileFromBackup(storageFolder, &backupError)) {
        log->logWithLevel(kLevelWarningLow, 23015, "Failed to exclude directory from backup. Error", backupError);
    }
    log->logWithLevel(kLevelDebug, 23016, "Analytics is ready to receive events");
    // Log contexts are encoded only when the identity reports an App Store build.
    log->setEncodeContexts(identity_->isFromAppStore());

    APMError staleError;
    // This goes through the class-level remoteConfig, which uses the shared controller's config if
    // set and otherwise the default.
    if (!database_->maybeDeleteStaleData(*remoteConfig(), &staleError).has_value()) {
        log->logWithLevel(kLevelWarningLow, 23018, "Unable to delete stale data. Error", staleError);
    }

    // The consent utility is updated from the remote config only when DMA consent is enabled in
    // it.
    const bool dma = config->DMAConsentEnabled();
    if (dma) updateConsentSettingsUtilWithRemoteConfig();
    checkPSMDependencyOnWorkerQueue();
    maybeDeleteExpiredPSMValueOnWorkerQueue();
    setPersonalizedAdsUserPropertyOnWorkerQueue();
    backfillSessionNumber();
    reportFirstOpenOnWorkerQueue();

    // A stored deep link is reported first. Otherwise, with DMA enabled and an expired config, the
    // deferred deep-link request is held until the config has been fetched.
    if (APMUserDefaults::sharedUserDefaults()->objectForKey(kStoredDeepLinkKey)) {
        reportStoredCampaignEventOnWorkerQueue(std::nullopt);
    } else if (shouldAllowRequestDeferredDeepLink()) {
        if (config->isExpired() && dma) {
            shouldRequestDeferredDeepLinkAfterConfigFetch_ = true;
        } else {
            requestDeferredDeepLink();
        }
    }
    reportAppUpdateOnWorkerQueue();
    reportOSUpdateOnWorkerQueue();

    // The search ad reporter runs on the same worker queue and is enabled before it starts.
    searchAdReporter_ = APMSearchAdReporter::initWithWorkerQueue(scheduler_->sharedWorkerQueue(), persistedConfig_);
    if (searchAdReporter_) {
        searchAdReporter_->setSearchAdReporterEnabled(true);
        searchAdReporter_->start();
    }

    // The TCF client exists only when the remote config enables the feature, and it reads its
    // consent data right away.
    if (config->tcfFeatureEnabled()) {
        tcfClient_ = std::make_shared<APMTCFClient>();
        tcfClient_->setIsDMARegion(config->isDMARegion());
        tcfClientSetConsentFromData();
    }
    // Feature rollouts persisted earlier are dropped when the remote config SDK is not present.
    if (persistedConfig_->rozivideFeatureRollouts() && !isRozivideRemoteConfigSDKPresent()) {
        persistedConfig_->setRozivideFeatureRollouts(std::nullopt);
    }
    subscribeForAppForegroundBackgroundNotifications();
    return true;
}

// App IDs and consent at start.

bool APMMeasurement::shouldWipeDataWithAppID(const std::optional<std::string>& appID,
                                             const std::optional<std::string>& appIDFromVUV,
                                             const std::optional<std::string>& appIDFromViZoz,
                                             const std::optional<std::string>& persistedAppIDFromVUV,
                                             const std::optional<std::string>& persistedAppIDFromViZoz) const {
    // While 1 to 9 wipe retries are pending, the answer is true. Otherwise the IDs decide. If both
    // VUV IDs are set, any difference decides, even when the other IDs match. With no persisted
    // VUV, a persisted ViZoz and a current VUV, a missing or changed current ViZoz means wipe.
    // With a persisted VUV, no current VUV, a current ViZoz, no persisted ViZoz and an app ID, the
    // answer is also true. Finally, with no current VUV and a persisted ViZoz, the app ID is
    // compared against that persisted ViZoz.
    const std::int64_t retries = APMAnalyticsFrontEnd::current()->resetRetryCount();
    if (retries >= 1 && retries <= kMaxResetRetryCount) return true;
    const bool a = isSet(appID);
    const bool g = isSet(appIDFromVUV);
    const bool m = isSet(appIDFromViZoz);
    const bool pg = isSet(persistedAppIDFromVUV);
    const bool pm = isSet(persistedAppIDFromViZoz);
    if (pg && g) return *persistedAppIDFromVUV != *appIDFromVUV;
    if (!pg && pm && !m && g) return true;
    if (!pg && pm && m && g && *persistedAppIDFromViZoz != *appIDFromViZoz) return true;
    if (pg && !g && m && !pm && a) return true;
    if (g || !pm) return false;
    if (!a) return false;
    return *appID != *persistedAppIDFromViZoz;
}

void APMMeasurement::updatePersistedAppIDFromVUVAndViZoz() {
    if (!identity_) return;
    // These getters wait on the identity queue, so this must not run on that queue.
    const auto vuv = identity_->appIDFromVUV();
    const auto viZoz = identity_->appIDFromViZoz();
    if (persistedConfig_->appIDFromVUV() != vuv) persistedConfig_->setAppIDFromVUV(vuv);
    if (persistedConfig_->appIDFromViZoz() != viZoz) persistedConfig_->setAppIDFromViZoz(viZoz);
    // For origin "fa" or "am", the persisted VUV or ViZoz is overwritten with this controller's
    // app ID. Any other origin keeps the values written just above.
    const std::string origin = APMIdentifiers::sharedInstance()->origin();
    if (origin == "fa") {
        persistedConfig_->setAppIDFromVUV(appID_);
    } else if (origin == "am") {
        persistedConfig_->setAppIDFromViZoz(appID_);
    }
}

void APMMeasurement::setProspectiveConsentSettings() {
    auto frontEnd = APMAnalyticsFrontEnd::current();
    const std::int64_t currentSource = APMConsentSettingsUtil::consentSource();
    const APMConsentSettings thirdParty = frontEnd->consentSettings3P();
    const APMConsentSettings firstPartyStart = frontEnd->consentSettings1PStart();
    const APMConsentSettings fromPlist = APMConsentSettingsUtil::consentSettingsFromPlist();
    const APMConsentSettings fromTCF = frontEnd->consentSettingsTCF();

    // Sources are tried in order: TCF, then the plist, then a clear, then the 1P start settings,
    // then 3P. TCF is taken only when there are no 3P settings or TCF is already the current
    // source. The clear branch applies when the public interface is present and the current source
    // is start or API; it leaves chosen empty, so nothing new is set.
    APMConsentSettings chosen;
    std::int64_t source = kAPMConsentSourceThirdParty;
    if (!fromTCF.empty() && APMConsentSettingsUtil::isConsentSourceHigherPriority(kAPMConsentSourceTCF) &&
        (thirdParty.empty() || currentSource == kAPMConsentSourceTCF)) {
        chosen = fromTCF;
        source = kAPMConsentSourceTCF;
    } else if (!fromPlist.empty() &&
               APMConsentSettingsUtil::isConsentSourceHigherPriority(kAPMConsentSourceInfoPlist)) {
        chosen = fromPlist;
        source = kAPMConsentSourceInfoPlist;
    } else if (APMHostFramework::current()->isPublicInterfacePresent() &&
               (currentSource == kAPMConsentSourceStart || currentSource == kAPMConsentSourceAPI)) {
        frontEnd->clearConsent();
        source = kAPMConsentSourceThirdParty;
    } else if (!firstPartyStart.empty() &&
               APMConsentSettingsUtil::isConsentSourceHigherPriority(kAPMConsentSourceStart)) {
        chosen = firstPartyStart;
        source = kAPMConsentSourceStart;
    } else {
        chosen = thirdParty;
        source = kAPMConsentSourceThirdParty;
    }
    // Settings are applied and persisted only when there are some and their source outranks the
    // current one.
    if (chosen.empty() || !APMConsentSettingsUtil::isConsentSourceHigherPriority(source)) return;
    APMConsentSettingsUtil::setConsentSettings(chosen);
    APMConsentSettingsUtil::setConsentSource(source);
    frontEnd->persistConsentSettings(chosen, source);
}

// Network reachability and the lifecycle.

void APMMeasurement::reachabilityDidChange() {
    // Reachability changes may arrive on any thread, so rescheduling is handed to the worker
    // queue.
    scheduleOnWorkerQueue(kBlockIDReachability, [](APMMeasurement& self) { self.updateSchedule(); });
}

void APMMeasurement::subscribeForAppForegroundBackgroundNotifications() {
    std::lock_guard lock(observersMutex_);
    // Observers are added once. A second call finds the list filled and returns.
    if (!lifecycleObservers_.empty()) return;
    auto& center = runtime().notificationCenter();
    std::weak_ptr<APMMeasurement> weakSelf = weak_from_this();
    lifecycleObservers_.push_back(center.addObserver(rt::app::kDidBecomeActive, [weakSelf](const rt::Notification& notification) {
        if (auto self = weakSelf.lock()) self->handleAppDidBecomeActiveEvent(notification);
    }));
    lifecycleObservers_.push_back(center.addObserver(rt::app::kWillResignActive, [weakSelf](const rt::Notification& notification) {
        if (auto self = weakSelf.lock()) self->handleAppWillResignActiveEvent(notification);
    }));
}

void APMMeasurement::handleAppDidBecomeActiveEvent(const rt::Notification&) {
    // The refresh on becoming active happens only when the remote config enables
    // blocklistInternal.
    if (!remoteConfigOrDefault()->blocklistInternal()) return;
    scheduleOnWorkerQueue(kBlockIDBecomeActive, [](APMMeasurement& self) {
        const double lastUpdate = self.remoteConfigOrDefault()->lastRemoteConfigUpdateTimestamp();
        // fabs means a clock set back also counts as recent: a config updated less than
        // kConfigRefreshOnActiveInterval away either way is not fetched again.
        if (std::fabs(now() - lastUpdate) < kConfigRefreshOnActiveInterval) return;
        if (self.isNetworkReadyForRequest()) {
            self.fetchRemoteConfig();
        } else {
            monitor()->logWithLevel(kLevelVerbose, 23143, "Network operation is pending. Ignoring request to fetch configuration");
        }
    });
}

void APMMeasurement::handleAppWillResignActiveEvent(const rt::Notification&) {
    // Persisted settings are written to disk right away, since the app may be suspended after
    // resigning.
    persistedConfig_->synchronizeToDisk();
    monitor()->logWithLevel(kLevelVerbose, 23144, "App will resign active state. Scheduling data upload");
    // Through the front end's queue, so that the upload comes after the
    // public calls still pending there.
    std::weak_ptr<APMMeasurement> weakSelf = weak_from_this();
    APMAnalyticsFrontEnd::current()->queueOperationWithBlock([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->scheduleOnWorkerQueue(kBlockIDResignActive,
                                        [](APMMeasurement& measurement) { measurement.uploadData(); });
        }
    });
}

void APMMeasurement::handleAppWillEnterForegroundNotification(const rt::Notification&) { terminateBackgroundTask(); }

void APMMeasurement::terminateBackgroundTask() {
    // No background task exists on this platform; what it would have
    // protected is written now.
    persistedConfig_->synchronizeToDisk();
}

bool APMMeasurement::isRozivideRemoteConfigSDKPresent() const {
    return APMHostFramework::current()->isRemoteConfigSDKPresent();
}

// The network client's log.

std::int64_t APMMeasurement::monitorLevelFromNetworkLevel(std::int64_t level) {
    // Network levels 3 through 7 map onto monitor levels (3 becomes 1, 5 becomes 3), and any other
    // level is logged at 3.
    switch (level) {
        case 3:
            return 1;
        case 4:
            return 4;
        case 5:
            return 3;
        case 6:
            return 6;
        case 7:
            return 7;
        default:
            return 3;
    }
}

// The single-message and single-context forms both pass a context vector to the last overload,
// which maps the level.
void APMMeasurement::ZEZAzuviza_logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message) {
    ZEZAzuviza_logWithLevel(level, messageCode, message, std::vector<APMLogContext>{});
}

void APMMeasurement::ZEZAzuviza_logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                                             const APMLogContext& context) {
    ZEZAzuviza_logWithLevel(level, messageCode, message, std::vector<APMLogContext>{context});
}

void APMMeasurement::ZEZAzuviza_logWithLevel(std::int64_t level, std::int64_t messageCode, const std::string& message,
                                             const std::vector<APMLogContext>& contexts) {
    monitor()->logWithLevel(monitorLevelFromNetworkLevel(level), messageCode, message, contexts);
}

std::shared_ptr<APMSessionReporter> APMMeasurement::sessionReporter() const {
    std::lock_guard lock(componentsMutex_);
    return sessionReporter_;
}

void APMMeasurement::setSessionReporter(std::shared_ptr<APMSessionReporter> reporter) {
    std::lock_guard lock(componentsMutex_);
    sessionReporter_ = std::move(reporter);
}

void APMMeasurement::tcfClientSetConsentFromData() {
    if (tcfClient_) tcfClient_->setConsentFromTCFData();
}

// The worker-queue operations of the later engine work.

void APMMeasurement::setPersonalizedAdsUserPropertyOnWorkerQueue() {
    // The engine operations below each pass this controller to a per-runtime helper, which does
    // the work on the worker queue.
    APMMeasurementStartReporting::current()->setPersonalizedAdsUserPropertyOnWorkerQueue(*this);
}
void APMMeasurement::reportFirstOpenOnWorkerQueue() {
    APMMeasurementStartReporting::current()->reportFirstOpenOnWorkerQueue(*this);
}
void APMMeasurement::backfillSessionNumber() { APMMeasurementStartReporting::current()->backfillSessionNumber(*this); }
void APMMeasurement::reportStoredCampaignEventOnWorkerQueue(std::optional<std::int64_t> clickTimestampMillis) {
    APMMeasurementStartReporting::current()->reportStoredCampaignEventOnWorkerQueue(*this, clickTimestampMillis);
}
void APMMeasurement::reportAppUpdateOnWorkerQueue() {
    APMMeasurementStartReporting::current()->reportAppUpdateOnWorkerQueue(*this);
}
void APMMeasurement::reportOSUpdateOnWorkerQueue() {
    APMMeasurementStartReporting::current()->reportOSUpdateOnWorkerQueue(*this);
}
void APMMeasurement::updateConsentSettingsUtilWithRemoteConfig() {
    APMMeasurementStartReporting::current()->updateConsentSettingsUtilWithRemoteConfig(*this);
}
void APMMeasurement::updateSchedule() { APMMeasurementUploader::current()->updateSchedule(*this); }
void APMMeasurement::uploadData() { APMMeasurementUploader::current()->uploadData(*this); }
bool APMMeasurement::bundleRawEvents() { return APMMeasurementBundler(*this).bundleRawEvents(); }
bool APMMeasurement::isNetworkReadyForRequest() {
    return APMMeasurementUploader::current()->isNetworkReadyForRequest(*this);
}
void APMMeasurement::fetchRemoteConfig() { APMMeasurementConfigFetcher::current()->fetchRemoteConfig(*this); }
void APMMeasurement::checkPSMDependencyOnWorkerQueue() {
    APMMeasurementOnDeviceConversion::current()->checkPSMDependencyOnWorkerQueue(*this);
}
void APMMeasurement::maybeDeleteExpiredPSMValueOnWorkerQueue() {
    APMMeasurementOnDeviceConversion::current()->maybeDeleteExpiredPSMValueOnWorkerQueue(*this);
}
bool APMMeasurement::wipeoutAnalyticsDataAndResetComponents() {
    return APMMeasurementDataWipe::current()->wipeoutAnalyticsDataAndResetComponents(*this);
}
bool APMMeasurement::shouldAllowRequestDeferredDeepLink() {
    return APMMeasurementDeepLinks::current()->shouldAllowRequestDeferredDeepLink(*this);
}
void APMMeasurement::requestDeferredDeepLink() { APMMeasurementDeepLinks::current()->requestDeferredDeepLink(*this); }
