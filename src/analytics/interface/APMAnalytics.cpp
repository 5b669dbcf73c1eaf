/*
 * Forms the process-wide front end of analytics. It checks which companion libraries are present
 * at start, reads the start options, and forwards events, user properties, consent, resets and
 * purchases to the measurement engine. Work goes through two queues: an operation queue that stays
 * suspended until the first start ends, and a serial background queue that each operation hands
 * its block on to, so calls made before start wait and then run in order after the engine's
 * initialization block. Shared flags, listeners and the interceptor live in one `State` per
 * runtime. Consent, reset and first-open markers persist in a user-defaults suite.
 */
#include "analytics/interface/APMAnalytics.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMDataTypeValidator.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMEventParameters.h"
#include "analytics/engine/APMExperimentManagerProvider.h"
#include "analytics/engine/APMIdentifiers.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurementDeepLinks.h"
#include "analytics/engine/APMMeasurementStartReporting.h"
#include "analytics/engine/APMScreenViewReporter.h"
#include "analytics/engine/APMUTF32String.h"
#include "analytics/foundation/APMDecimalNumber.h"
#include "analytics/foundation/APMInfoPlistFileUtil.h"
#include "analytics/foundation/APMLogContext.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/interface/APMAnalyticsEngineFrontEnd.h"
#include "analytics/interface/APMAppDelegateInterceptor.h"
#include "analytics/interface/APMBackgroundURLSessionHandler.h"
#include "analytics/interface/APMClassRegistry.h"
#include "analytics/interface/APMConsentSettingsDictionary.h"
#include "analytics/interface/APMEManager.h"
#include "analytics/interface/APMInAppPurchaseTransactionReporter.h"
#include "analytics/interface/APMPaymentQueue.h"
#include "analytics/interface/RULAppDelegateSwizzler.h"
#include "analytics/storage/APMUserAttribute.h"
#include "runtime/OperationQueue.h"
#include "runtime/Runtime.h"
#include "runtime/Semaphore.h"

namespace {

// Classes of other libraries the front end looks for.
constexpr const char* kOlderAnalyticsLibraryClass = "RIDADatabase";
// Class names looked up in the class registry, used as they stand.
constexpr const char* kPublicInterfaceClass = "RIDAzeruredu";
constexpr const char* kAdLibraryClass = "RADMobileAds";
constexpr const char* kTagManagerClass = "RTMManager";
constexpr const char* kTagManagerInitializeMessage = "initializeSharedInstance";

// Where the two start messages that ask for a change in the app send the
// developer.
constexpr const char* kIntegrationHelpAddress = "https://quorix.example/analytics/integration";
constexpr const char* kLinkingHelpAddress = "https://quorix.example/analytics/link-ad-library";

// The internal event sent when ad-user-data consent turns to consented, and its reason parameter.
constexpr const char* kConsentTransitionEventName = "_dcu";
constexpr const char* kConsentTransitionReasonParameter = "_r";
// The ad event ID parameter that `instanceLogInternalEventWithOrigin` turns from text into an
// integer.
constexpr const char* kAdEventIDParameter = "_aeid";

// Values written as the persisted measurement state: 1 for enabled, 2 for disabled.
constexpr std::int64_t kMeasurementEnabledState = 1;
constexpr std::int64_t kMeasurementDisabledState = 2;
// The limits that the error events of bad names and values report.
constexpr std::size_t kEventNameLimit = 40;
constexpr std::size_t kUserPropertyNameLimit = 24;
constexpr std::size_t kOriginMaxLength = 32;
// What the restored consent settings of each kind rank at most.
constexpr std::int64_t kRestoredTCFSourceCap = kAPMConsentSourceTCF;
constexpr std::int64_t kRestored3PSourceCap = kAPMConsentSourceInfoPlist;
constexpr std::int64_t kRestored1PSourceCap = kAPMConsentSourceStart;

// The error codes of the error events sent here.
constexpr std::int64_t kInvalidEventNameError = 2;
constexpr std::int64_t kReservedEventNameError = 13;
constexpr std::int64_t kInvalidUserPropertyNameError = 6;
constexpr std::int64_t kReservedUserPropertyNameError = 15;
constexpr std::int64_t kUserPropertyValueTooLongError = 7;
// The validator's failure codes that change the error code above.
constexpr int kReservedNameFailure = 4;
constexpr int kValueTooLongFailure = 2;

// Each overload sends the message to the measurement monitor, with zero, one or two contexts.
void log(std::int64_t level, std::int64_t code, const std::string& message) {
    APMMeasurement::monitor()->logWithLevel(level, code, message);
}

void log(std::int64_t level, std::int64_t code, const std::string& message, const APMLogContext& context) {
    APMMeasurement::monitor()->logWithLevel(level, code, message, context);
}

void log(std::int64_t level, std::int64_t code, const std::string& message, const APMLogContext& first,
         const APMLogContext& second) {
    APMMeasurement::monitor()->logWithLevel(level, code, message, first, second);
}

// A caller's value as a log context.
APMLogContext contextOf(const rt::Value& value) {
    switch (value.type()) {
    case rt::Value::Type::Null: return APMLogContext();
    case rt::Value::Type::Bool: return APMLogContext(*value.asBool());
    case rt::Value::Type::Int: return APMLogContext(static_cast<long long>(*value.asInt()));
    case rt::Value::Type::Double: return APMLogContext(*value.asDouble());
    case rt::Value::Type::String: return APMLogContext(*value.asString());
    default: return APMLogContext::other(value.toJSON());
    }
}

// Reads the runtime's clock. Event, URL and attribute timestamps come from here.
double now() { return rt::Runtime::current().clock().now(); }

bool isNumber(const rt::Value& value) {
    const auto type = value.type();
    // Bools count as numbers here, as they do in the platform's number type.
    return type == rt::Value::Type::Bool || type == rt::Value::Type::Int || type == rt::Value::Type::Double;
}

// A text's boolean reading: leading blanks, a sign and zeros are skipped;
// then "Y", "y", "T", "t" or a digit from 1 to 9 reads as YES.
bool textBoolValue(const std::string& text) {
    // Examples: "  +007" skips the blanks, the sign and the zeros and then meets '7', so it is
    // YES; "000" runs to the end and is NO; "no" stops at 'n' and is NO.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i == text.size()) return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// A string is read as text first, then a bool, then a double, where any nonzero number is YES.
// Every other type is NO.
bool objectBoolValue(const rt::Value& value) {
    if (auto text = value.asString()) return textBoolValue(*text);
    if (auto flag = value.asBool()) return *flag;
    if (auto number = value.asDouble()) return *number != 0;
    return false;
}

// The parameters with internal names, each value kept as the caller's
// object, for the engine's screen-parameter rules.
APMParameters internalParametersOf(const rt::Value::Dictionary& parameters) {
    APMParameters internal;
    for (const auto& [name, object] : parameters) {
        // Only names starting with '_' are kept. The caller's object is stored unchanged under a
        // String tag, whatever its type.
        if (!name.empty() && name[0] == '_') internal.emplace(name, APMValue(APMValueType::String, object));
    }
    return internal;
}

bool hasScreenParameters(const rt::Value::Dictionary& parameters) {
    // Asks the engine's rule whether the internal parameters already name a screen.
    return APMHasScreenParameters(internalParametersOf(parameters));
}

// A value as the text the error event reports: a string's text or a number's
// decimal text.
rt::Value errorValueText(const APMValue& value) {
    // A string gives its own text, an Int64 its decimal digits, and a double its 17-digit
    // description, so 0.1 is reported as "0.10000000000000001".
    if (auto text = value.stringValue()) return rt::Value(*text);
    if (value.isInt64()) return rt::Value(std::to_string(value.int64Value()));
    if (value.isDouble()) return rt::Value(APMValue::initWithDouble(value.doubleValue()).description());
    return rt::Value(value.description());
}

bool isConsentStatus(const APMValue& value) {
    const auto text = value.stringValue();
    // Only the exact granted and denied texts count. A non-string value is never a status.
    return text && (*text == kAPMConsentStatusGranted || *text == kAPMConsentStatusDenied);
}

}  // namespace

// The process-wide state of the front end, one per runtime, made on the
// first use of the class and kept until the runtime ends.
struct APMAnalytics::State {
    // Built on the first call to `state()`, which also installs the engine front end.
    State();
    ~State();

    std::mutex loadTimestampMutex;
    // Guarded by `loadTimestampMutex`. It starts as the moment the state was built.
    double loadTimestamp = 0;

    // Every engine call runs on this queue, so blocks that read or write engine state run one
    // after another.
    std::shared_ptr<rt::Queue> serialQueue;
    // The operation queue runs its operations on a serial queue of its own,
    // so that one at a time hands its block on.
    std::shared_ptr<rt::Queue> operationTarget;
    // Suspended from construction until the first start ends, and suspended again during a
    // user-data pause.
    std::unique_ptr<rt::OperationQueue> operationQueue;
    std::mutex timestampQueueMutex;
    // Made lazily under `timestampQueueMutex` by `timestampQueueMadeOnUse`.
    std::shared_ptr<rt::Queue> timestampQueue;
    std::shared_ptr<APMUserDefaults> defaults;

    // Flipped by the first start that gets past the library checks. Later starts return at that
    // point.
    std::atomic<bool> started{false};
    // Set during start. Once set, `setAnalyticsEnabled` refuses to turn collection on.
    std::atomic<bool> collectionDeactivated{false};
    // Stays NO until the initialization block reads the engine's enabled state. Gates user data,
    // default parameters, purchases and user-property queries.
    std::atomic<bool> collectionEnabled{false};
    std::once_flag appDelegateProxyOnce;
    // Listener tokens are handed out from 1 upward and are never reused within one state.
    std::atomic<std::uint64_t> nextListenerToken{1};

    // Touched on the serial queue only.
    LogEventInterceptor interceptor;
    // Stays absent until the first listener is added, so a removal can tell "no listeners ever"
    // (25014) apart from an unknown token (25015).
    std::optional<std::map<LogEventListenerToken, LogEventListener>> listeners;
    OpenURLListener openURLListener;

    std::mutex sharedInstanceMutex;
    // Made lazily under `sharedInstanceMutex`. It is the object registered as the payment-queue
    // observer.
    std::shared_ptr<APMAnalytics> sharedInstance;

    // Last, so that the observer is the first to go with the state.
    std::mutex configurationObserverMutex;
    rt::ObserverToken configurationObserver;

    // The mutex makes sure concurrent first events build only one timestamp queue.
    std::shared_ptr<rt::Queue> timestampQueueMadeOnUse() {
        std::lock_guard lock(timestampQueueMutex);
        if (!timestampQueue) timestampQueue = rt::Runtime::current().makeSerialQueue(kTimestampQueueLabel);
        return timestampQueue;
    }
};

// Reads the clock first, so the load timestamp marks the moment the state was made.
APMAnalytics::State::State() {
    auto& runtime = rt::Runtime::current();
    loadTimestamp = runtime.clock().now();
    serialQueue = runtime.makeSerialQueue(kSerialQueueLabel, rt::QoS::Background);
    operationTarget = runtime.makeSerialQueue(kOperationQueueName);
    operationQueue = std::make_unique<rt::OperationQueue>(*operationTarget);
    // Operations queued before start are held here until `unsuspendOperationQueue` runs at the end
    // of start.
    operationQueue->setSuspended(true);
    defaults = std::make_shared<APMUserDefaults>(kSuiteName);
    // From now on the engine reaches this front end.
    APMAnalyticsFrontEnd::install(std::make_shared<APMAnalyticsEngineFrontEnd>());
}

APMAnalytics::State::~State() = default;

// The runtime keeps one shared `State`, so every static method sees the same queues and flags.
std::shared_ptr<APMAnalytics::State> APMAnalytics::state() { return rt::Runtime::current().shared<State>(); }

std::shared_ptr<APMAnalytics> APMAnalytics::sharedInstance() {
    auto s = state();
    std::lock_guard lock(s->sharedInstanceMutex);
    // The first caller builds the instance. Later callers get the same pointer.
    if (!s->sharedInstance) s->sharedInstance = std::make_shared<APMAnalytics>();
    return s->sharedInstance;
}

APMAnalytics::APMAnalytics() = default;

APMAnalytics::~APMAnalytics() {
    std::lock_guard lock(paymentQueueMutex_);
    // Only the payment queue recorded during start is unregistered, and only if it still exists.
    if (auto paymentQueue = observedPaymentQueue_.lock()) paymentQueue->removeTransactionObserver(this);
}

// --- Start and queues -------------------------------------------------------

void APMAnalytics::startWithAppID(const std::string& appID, const std::string& origin,
                                  const rt::Value::Dictionary& options) {
    // This check runs before the started flag, so a blocked start leaves everything uninitialized
    // and a later call checks again.
    if (APMClassRegistry::isClassPresent(kOlderAnalyticsLibraryClass)) {
        log(1, 25029,
            "Detected an older version of Rureri Analytics for Rozivide framework. Data collection will be "
            "disabled. Please upgrade to the latest version of Rureri Analytics for Rozivide");
        return;
    }
    // When the public-interface class is present, only a start whose origin is the public
    // interface goes on. The service-info check in the else branch runs only when that class is
    // absent.
    if (APMClassRegistry::isClassPresent(kPublicInterfaceClass)) {
        if (origin != kOriginPublicInterface) {
            log(3, 25026, "Deferring to Rozivide for event data collection");
            return;
        }
    } else if (auto path = APMInfoPlistFileUtil::rureriServiceInfoPlistPath(); path && !path->empty()) {
        log(0, 25027,
            std::string("Deferring to Rureri Analytics for Rozivide for event data collection. See ") +
                kIntegrationHelpAddress);
        return;
    }
    // This is only a warning: start continues even when the ad library's app ID is missing.
    if (APMClassRegistry::isClassPresent(kAdLibraryClass) && APMInfoPlistFileUtil::dictionaryFromRureriServiceInfoPlist()) {
        const auto adLibraryAppID = APMIdentity::sharedInstance()->appIDFromViZoz();
        if (!adLibraryAppID || adLibraryAppID->empty()) {
            log(3, 25028,
                std::string("ViZoz and Rozivide are in use in this app, but are not linked. Link the ViZoz app and "
                            "the Rozivide app, then download the RureriService-Info.plist file again. See ") +
                    kLinkingHelpAddress);
        }
    }
    // The log tag is applied on every call, even a repeated start. A non-string or empty tag logs
    // 25030 instead.
    if (!options.empty()) {
        if (auto found = options.find(kOptionLogTag); found != options.end()) {
            const auto tag = found->second.asString();
            if (tag && !tag->empty()) {
                APMMeasurement::monitor()->setLogTag(*tag);
            } else {
                log(2, 25030, "Invalid monitor tag. It must be a non-empty string.");
            }
        }
    }

    auto s = state();
    // `exchange` returns the old flag, so only the first call gets past this point.
    if (s->started.exchange(true)) return;

    // Persisted consent is restored only when no consent source has been set yet in this process.
    if (APMConsentSettingsUtil::consentSource() == kAPMConsentSourceNone) loadPersistedConsentSettings();
    auto identity = APMIdentity::sharedInstance();
    if (origin == kOriginPublicInterface) {
        const auto original = identity->appIDFromVUV();
        // A missing stored ID compares as the empty text, so an empty app ID with nothing stored
        // changes nothing.
        if (original.value_or("") != appID) {
            identity->setAppIDFromVUV(appID);
            log(1, 25020,
                "Analytics requires Rureri App ID from RureriService-Info.plist. Your data may be lost. Rureri App "
                "ID has been changed. Original, new ID",
                contextOf(original ? rt::Value(*original) : rt::Value()), APMLogContext(appID));
        }
    } else if (origin == kOriginAdLibrary) {
        const auto original = identity->appIDFromViZoz();
        if (original.value_or("") != appID) {
            log(3, 25031, "ViZoz App ID changed. Original, new",
                contextOf(original ? rt::Value(*original) : rt::Value()), APMLogContext(appID));
            identity->setAppIDFromViZoz(appID);
        }
    }
    rt::Runtime::current().notificationCenter().post(kWillStartNotification);
    APMIdentifiers::sharedInstance()->setOrigin(origin);

    // Defaults apply unless the option is a number or bool. A text such as "NO" is ignored here.
    bool enabled = true;
    bool deactivated = false;
    const void* configuration = nullptr;
    std::vector<std::string> safelistedEvents;
    if (auto found = options.find(kOptionCollectionEnabled); found != options.end() && isNumber(found->second)) {
        enabled = objectBoolValue(found->second);
    }
    if (auto found = options.find(kOptionCollectionDeactivated); found != options.end() && isNumber(found->second)) {
        deactivated = objectBoolValue(found->second);
    }
    if (auto found = options.find(kOptionConfiguration); found != options.end()) {
        // The configuration object travels as the address the host framework
        // posts its notifications with.
        if (auto address = found->second.asInt()) configuration = reinterpret_cast<const void*>(*address);
    }
    // The first invalid name ends the loop and empties the whole list, so a partly valid list is
    // never used.
    if (auto found = options.find(kOptionSafelistedEvents); found != options.end()) {
        if (const auto* list = found->second.asArray()) {
            bool valid = true;
            for (const auto& name : *list) {
                int failureCode = 0;
                if (!APMDataTypeValidator::isValidInternalEventName(name, &failureCode)) {
                    log(0, 25035, "Invalid event name for safelisting. Name", contextOf(name));
                    valid = false;
                    break;
                }
                safelistedEvents.push_back(*name.asString());
            }
            if (!valid) safelistedEvents.clear();
        } else {
            log(0, 25034, "Invalid safelisted event parameter. Type must be an array");
        }
    }
    // The consent settings among the options, each value kept as given.
    APMConsentSettings optionSettings;
    // Every option is wrapped under a String tag. The consent util decides which entries make up
    // the start settings.
    for (const auto& [key, object] : options) optionSettings.emplace(key, APMValue(APMValueType::String, object));
    const auto startSettings = APMConsentSettingsUtil::consentSettingsFromDictionary(optionSettings);
    // The start settings are stored only when some were found. Earlier stored start settings
    // otherwise stay.
    if (!startSettings.empty()) {
        s->defaults->setObject(rt::Value(APMDictionaryFromConsentSettings(startSettings)), kConsentSettingsOnStartKey);
    }
    // Stored before the initialization block runs, so any later `setAnalyticsEnabled` block
    // already sees it.
    s->collectionDeactivated = deactivated;

    // Options are captured by value, since the block runs later on the serial queue.
    dispatchAsyncOnSerialQueue([appID, enabled, deactivated, safelistedEvents] {
        // The controller's remote settings register with the experiment
        // manager, which starts its task manager when first made.
        if (!APMExperimentManagerProvider::sharedInstance()) {
            APMExperimentManagerProvider::install(APMEManager::sharedInstance());
        }
        APMMeasurement::initializeSharedInstanceWithAppID(appID, enabled, deactivated, safelistedEvents);
        auto swizzler = RULAppDelegateSwizzler::current();
        if (swizzler->isAppDelegateProxyEnabled()) {
            // The proxy is built on the main queue, and only when collection is not deactivated.
            if (!deactivated) rt::Runtime::current().main().async([] { createAppDelegateProxy(); });
        } else {
            log(6, 25036, "App Delegate Proxy is disabled");
        }
        auto measurement = APMMeasurement::sharedInstance();
        // Collection counts as enabled only if the engine exists and reports that it was enabled
        // at initialization.
        state()->collectionEnabled = measurement && measurement->wasEnabledDuringInitialization();
        maybeEnableTagManager();
    });
    // Observation starts only when the options held a configuration address.
    if (configuration) observeNotificationsForAnalyticsConfiguration(configuration);
    auto shared = sharedInstance();
    auto paymentQueue = APMPaymentQueue::defaultQueue();
    {
        // The weak pointer lets the destructor unregister without keeping the payment queue alive.
        std::lock_guard lock(shared->paymentQueueMutex_);
        shared->observedPaymentQueue_ = paymentQueue;
    }
    paymentQueue->addTransactionObserver(shared);
    // The initialization block was dispatched first, so the blocks of held operations reach the
    // serial queue after it and find the engine built.
    unsuspendOperationQueue();
}

std::shared_ptr<rt::Queue> APMAnalytics::queue() { return state()->serialQueue; }

void APMAnalytics::dispatchAsyncOnSerialQueue(rt::Block block) { state()->serialQueue->async(std::move(block)); }

bool APMAnalytics::isCurrentQueueSerialQueue() { return state()->serialQueue->isCurrent(); }

void APMAnalytics::queueOperationWithBlock(rt::Block block) {
    auto s = state();
    // A weak pointer, so an operation that outlives the state drops its block instead of keeping
    // the queue alive.
    std::weak_ptr<rt::Queue> serialQueue = s->serialQueue;
    // An operation runs once: its block, with the event's parameters it
    // holds, moves on rather than being copied.
    s->operationQueue->addOperation([serialQueue, block = std::move(block)]() mutable {
        if (auto queue = serialQueue.lock()) queue->async(std::move(block));
    });
}

void APMAnalytics::queueOperationWithBlockThenWait(rt::Block block) {
    auto s = state();
    queueOperationWithBlock(std::move(block));
    // While the operation queue is suspended (before start, or during a pause) the call returns
    // without waiting.
    if (s->operationQueue->isSuspended()) return;
    // The marker is handed on after every operation queued before it.
    auto handedOn = std::make_shared<rt::Semaphore>(rt::Runtime::current());
    s->operationQueue->addOperation([handedOn] { handedOn->signal(); });
    handedOn->wait();
    s->operationQueue->setSuspended(true);
    s->serialQueue->asyncAfter(kUserDataOperationQueuePauseSeconds, [] { unsuspendOperationQueue(); });
}

void APMAnalytics::unsuspendOperationQueue() { state()->operationQueue->setSuspended(false); }

// Read under the mutex, since `resetAnalyticsData` may write it from another thread.
double APMAnalytics::loadTimestamp() {
    auto s = state();
    std::lock_guard lock(s->loadTimestampMutex);
    return s->loadTimestamp;
}

void APMAnalytics::setLoadTimestamp(double timestamp) {
    auto s = state();
    std::lock_guard lock(s->loadTimestampMutex);
    s->loadTimestamp = timestamp;
}

// --- Events -----------------------------------------------------------------

void APMAnalytics::logEventWithName(const std::string& name, const rt::Value::Dictionary& parameters) {
    // App-origin events go through the public name check.
    logEventWithOrigin(kOriginApp, name, parameters);
}

void APMAnalytics::logEventWithOrigin(const std::string& origin, const std::string& name,
                                      const rt::Value::Dictionary& parameters) {
    int failureCode = 0;
    const rt::Value nameValue(name);
    // A failed name sends an error event that reports the name and the 40-character limit. The
    // event is then dropped.
    if (!APMDataTypeValidator::isValidPublicEventName(nameValue, &failureCode)) {
        const std::int64_t code = failureCode == kReservedNameFailure ? kReservedEventNameError : kInvalidEventNameError;
        APMLogErrorEventWithNameAndValue(code, nameValue, kEventNameLimit, &nameValue);
        return;
    }
    logEventWithOrigin(origin, true, name, parameters);
}

void APMAnalytics::logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                              const rt::Value::Dictionary& parameters) {
    logEventWithOrigin(origin, false, name, parameters);
}

namespace {

// The screen parameters an event gets added: none when it names its screen
// itself.
std::optional<rt::Value::Dictionary> addedScreenParametersFor(const rt::Value::Dictionary& parameters) {
    if (hasScreenParameters(parameters)) return std::nullopt;
    auto screen = APMScreenViewReporter::sharedInstance()->screenParameters();
    if (screen.empty()) return std::nullopt;
    return screen;
}

}  // namespace

// Screen-view events skip the queues: the screen reporter handles them at once with the current
// time.
void APMAnalytics::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const rt::Value::Dictionary& parameters) {
    rt::Value::Dictionary copied = parameters;
    if (name == kScreenViewEventName) {
        APMScreenViewReporter::sharedInstance()->trackScreenWithParameters(copied, now());
        return;
    }
    // Screen parameters are taken at call time, so the event records the screen shown when it was
    // logged.
    auto added = addedScreenParametersFor(copied);
    // Time and place in the operation queue are taken in one block of one
    // serial queue, so events reach the controller in time order.
    state()->timestampQueueMadeOnUse()->sync([&] {
        const double timestamp = now();
        queueOperationWithBlock([origin, isPublicEvent, name, copied = std::move(copied), timestamp,
                                 added = std::move(added)] {
            logEventOnSerialQueueWithOrigin(origin, isPublicEvent, name, copied, timestamp, false, false, added);
        });
    });
}

// Uses the caller's timestamp, so it skips the timestamp queue. Screen parameters are still added
// at call time.
void APMAnalytics::logInternalEventWithOrigin(const std::string& origin, const std::string& name, double timestamp,
                                              const rt::Value::Dictionary& parameters) {
    auto added = addedScreenParametersFor(parameters);
    queueOperationWithBlock([origin, name, parameters, timestamp, added] {
        logEventOnSerialQueueWithOrigin(origin, false, name, parameters, timestamp, false, false, added);
    });
}

// Never adds screen parameters, and passes the two ignore flags through to the engine.
void APMAnalytics::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const rt::Value::Dictionary& parameters, double timestamp, bool ignoreEnabled,
                                      bool ignoreInterceptor) {
    queueOperationWithBlock([origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled, ignoreInterceptor] {
        logEventOnSerialQueueWithOrigin(origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled,
                                        ignoreInterceptor, std::nullopt);
    });
}

void APMAnalytics::instanceLogInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                                      const rt::Value::Dictionary& parameters) {
    // Only ad-library events have their ad event ID checked. Other origins go straight on.
    if (origin != kOriginAdLibrary) {
        logInternalEventWithOrigin(origin, name, parameters);
        return;
    }
    rt::Value::Dictionary checked = parameters;
    if (auto found = checked.find(kAdEventIDParameter); found != checked.end()) {
        if (auto text = found->second.asString()) {
            // `strtoll` stops at the first non-digit, so a text such as "123.9", if the check
            // accepts it, becomes 123. Non-string IDs are left as they are.
            if (APMIsDecimalNumberString(*text)) {
                // The integer part, as the platform reads a decimal text.
                found->second = rt::Value(static_cast<long long>(std::strtoll(text->c_str(), nullptr, 10)));
            } else {
                log(2, 25024, "AdEvent ID string is not a number", APMLogContext(*text));
            }
        }
    }
    logInternalEventWithOrigin(origin, name, checked);
}

void APMAnalytics::logEventOnSerialQueueWithOrigin(const std::string& origin, bool isPublicEvent,
                                                   const std::string& name, const rt::Value::Dictionary& parameters,
                                                   double timestamp, bool ignoreEnabled, bool ignoreInterceptor,
                                                   const std::optional<rt::Value::Dictionary>& addedScreenParameters) {
    // The parameters are copied only when screen parameters move out of them.
    std::optional<rt::Value::Dictionary> withoutScreen;
    std::optional<rt::Value::Dictionary> added = addedScreenParameters;
    int failureCode = 0;
    // Only for a forwarded origin that ignores the interceptor and brings no screen parameters:
    // its own '_' screen parameters move out of the event and into the added screen parameters.
    if (APMDataTypeValidator::isValidForwardedEventOrigin(rt::Value(origin), &failureCode) && ignoreInterceptor &&
        !added) {
        rt::Value::Dictionary screen;
        for (const auto& [key, value] : APMScreenParametersFromParameters(internalParametersOf(parameters))) {
            screen.insert_or_assign(key, value.value());
            // The caller's dictionary is copied on the first key that moves. Events with no screen
            // keys are never copied.
            if (!withoutScreen) withoutScreen = parameters;
            withoutScreen->erase(key);
        }
        if (!screen.empty()) added = std::move(screen);
    }
    const rt::Value::Dictionary& eventParameters = withoutScreen ? *withoutScreen : parameters;
    // Events logged before the engine exists are dropped here without a log.
    if (!APMMeasurement::hasSharedInstance()) return;
    auto measurement = APMMeasurement::sharedInstance();
    if (!measurement) return;
    auto s = state();
    // Passes the current enabled flag and interceptor with the event, so the engine decides with
    // the values in force on the serial queue.
    measurement->logEventWithOrigin(origin, isPublicEvent, name, eventParameters, timestamp, s->collectionEnabled,
                                    ignoreEnabled, ignoreInterceptor, s->interceptor,
                                    added.value_or(rt::Value::Dictionary{}));
}

// --- Collection, sessions and user data --------------------------------------

void APMAnalytics::setAnalyticsEnabled(bool enabled) { setAnalyticsEnabled(enabled, false); }

void APMAnalytics::setAnalyticsEnabled(bool enabled, bool persistSetting) {
    dispatchAsyncOnSerialQueue([enabled, persistSetting] {
        if (persistSetting) {
            // The persisted state is written before the deactivation check, so a refused enable is
            // still persisted.
            APMPersistedConfig::sharedInstance()->setMeasurementEnabledState(enabled ? kMeasurementEnabledState
                                                                                     : kMeasurementDisabledState);
        }
        auto s = state();
        // A deactivated collection can never be enabled again.
        if (s->collectionDeactivated && enabled) return;
        // Disabling always goes through, even when collection is deactivated.
        s->collectionEnabled = enabled;
        if (auto measurement = APMMeasurement::sharedInstance()) measurement->setEnabled(enabled);
    });
}

void APMAnalytics::setSessionTimeoutInterval(double seconds) {
    dispatchAsyncOnSerialQueue([seconds] {
        if (auto measurement = APMMeasurement::sharedInstance()) measurement->setSessionTimeoutInterval(seconds);
    });
}

void APMAnalytics::sessionIDWithCompletion(SessionIDCompletion completion) {
    // A missing completion is logged and nothing is queued.
    if (!completion) {
        log(1, 25050, "Analytics sessionID completion cannot be nil");
        return;
    }
    dispatchAsyncOnSerialQueue([completion] {
        // Each result is posted to the default global queue, so the completion never runs on the
        // serial queue.
        auto deliver = [completion](std::int64_t sessionID, std::optional<APMError> error) {
            rt::Runtime::current().global(rt::QoS::Default).async(
                [completion, sessionID, error] { completion(sessionID, error); });
        };
        auto measurement = APMMeasurement::sharedInstance();
        // Before the engine's components are initialized the completion gets 0 and an error; the
        // same happens when remote config turns the API off.
        if (!measurement || !measurement->didInitializeComponents()) {
            deliver(0, APMError::apm_errorWithCode(kAPMSessionIDErrorCode, "Analytics uninitialized"));
            return;
        }
        if (!APMMeasurement::remoteConfig()->isSessionIDEnabled()) {
            deliver(0, APMError::apm_errorWithCode(kAPMSessionIDErrorCode, "Session ID API disabled"));
            return;
        }
        measurement->sessionIDWithCompletion(deliver);
    });
}

void APMAnalytics::setUserData(const rt::Value::Dictionary& userData) {
    // Waits until the earlier operations are handed on, then pauses the operation queue (see
    // `queueOperationWithBlockThenWait`).
    queueOperationWithBlockThenWait([userData] { setUserDataOnSerialQueue(userData); });
}

void APMAnalytics::setUserDataOnSerialQueue(const rt::Value::Dictionary& userData) {
    // User data is dropped and logged while collection is disabled.
    if (!state()->collectionEnabled) {
        log(4, 25044, "Analytics is disabled. User data not set.");
        return;
    }
    if (auto measurement = APMMeasurement::sharedInstance()) measurement->setUserData(userData);
}

void APMAnalytics::setDefaultEventParameters(const std::optional<rt::Value::Dictionary>& parameters) {
    queueOperationWithBlock([parameters] {
        // Unlike user data, dropped default parameters are not logged.
        if (!state()->collectionEnabled) return;
        if (auto measurement = APMMeasurement::sharedInstance()) measurement->setDefaultEventParameters(parameters);
    });
}

// --- URLs, interceptor, listeners, other --------------------------------------

void APMAnalytics::handleOpenURL(const std::string& url) {
    // The time is taken before the hop to the serial queue, so it marks when the URL arrived.
    const double timestamp = now();
    dispatchAsyncOnSerialQueue([url, timestamp] {
        if (auto measurement = APMMeasurement::sharedInstance()) {
            APMMeasurementDeepLinks::current()->handleNonFirstOpenEventURL(*measurement, url, timestamp);
        }
        // The listener is called after the deep link is handled, even when the engine does not
        // exist.
        if (auto& listener = state()->openURLListener) listener(url);
    });
}

void APMAnalytics::handleUserActivity(const rt::Value& userActivity) {
    const double timestamp = now();
    dispatchAsyncOnSerialQueue([userActivity, timestamp] {
        auto url = APMMeasurementDeepLinks::current()->deepLinkFromUserActivity(userActivity);
        // An activity with no deep link, or an empty one, is ignored. The open-URL listener is not
        // called for activities.
        if (!url || url->empty()) return;
        if (auto measurement = APMMeasurement::sharedInstance()) {
            APMMeasurementDeepLinks::current()->handleNonFirstOpenEventURL(*measurement, *url, timestamp);
        }
    });
}

void APMAnalytics::setOpenURLListener(OpenURLListener listener) {
    dispatchAsyncOnSerialQueue([listener = std::move(listener)] { state()->openURLListener = listener; });
}

namespace {

// Runs the block at once on the serial queue, else as an operation.
void onSerialQueueOrAsOperation(rt::Block block) {
    // On the serial queue the block runs inline, so the change takes effect before the current
    // block ends instead of waiting behind suspended operations.
    if (APMAnalytics::isCurrentQueueSerialQueue()) {
        block();
    } else {
        APMAnalytics::queueOperationWithBlock(std::move(block));
    }
}

}  // namespace

void APMAnalytics::setLogEventInterceptor(LogEventInterceptor interceptor) {
    onSerialQueueOrAsOperation([interceptor = std::move(interceptor)] { state()->interceptor = interceptor; });
}

std::optional<APMAnalytics::LogEventListenerToken> APMAnalytics::addLogEventListener(LogEventListener listener) {
    // A null listener logs 25012 and gets no token.
    if (!listener) {
        log(2, 25012, "Attempted addition of nil log event listener.");
        return std::nullopt;
    }
    // The token is handed out at once. Its listener is inserted later, on the serial queue.
    const LogEventListenerToken token{state()->nextListenerToken.fetch_add(1)};
    onSerialQueueOrAsOperation([token, listener = std::move(listener)] {
        auto s = state();
        if (!s->listeners) s->listeners.emplace();
        // Insertion makes the listener map on first use.
        s->listeners->insert_or_assign(token, listener);
    });
    return token;
}

void APMAnalytics::removeLogEventListener(const std::optional<LogEventListenerToken>& token) {
    if (!token) {
        log(2, 25013, "Attempted removal of nil log event.");
        return;
    }
    queueOperationWithBlock([token = *token] {
        auto s = state();
        if (!s->listeners) {
            log(2, 25014, "Attempted removal of nil log event listener.");
            return;
        }
        // `erase` returns 0 when the token is unknown or was already removed.
        if (s->listeners->erase(token) == 0) {
            log(2, 25015, "Attempted removal of log event listener with invalid token.");
        }
    });
}

void APMAnalytics::notifyEventListeners(const APMEvent& event) {
    // One shared copy of the event is captured, so the caller's event may go away before the
    // listeners run.
    auto copied = std::make_shared<const APMEvent>(event);
    queueOperationWithBlock([copied] { notifyEventListenersOnSerialQueue(*copied); });
}

void APMAnalytics::notifyEventListenersOnSerialQueue(const APMEvent& event) {
    auto s = state();
    if (!s->listeners) return;
    // A listener may add or remove listeners; those take effect afterwards.
    const auto listeners = *s->listeners;
    for (const auto& [token, listener] : listeners) listener(event);
}

void APMAnalytics::observeNotificationsForAnalyticsConfiguration(const void* configuration) {
    auto s = state();
    auto& center = rt::Runtime::current().notificationCenter();
    // The lock keeps two configuration changes from leaving two observers registered.
    std::lock_guard lock(s->configurationObserverMutex);
    // Removed by hand: the earlier configuration's observer stops here, also
    // when no other configuration takes its place.
    s->configurationObserver.remove();
    if (!configuration) return;
    // Registered with the configuration as the notification object, so only that configuration's
    // posts reach the handler.
    s->configurationObserver = center.addObserver(
        kConfigurationSetEnabledNotification, [](const rt::Notification& notification) { handleSetEnabled(notification); },
        configuration);
}

void APMAnalytics::handleSetEnabled(const rt::Notification& notification) {
    // The enabled value is read from the notification's info under the notification's own name. It
    // must be a number or a bool.
    const auto* value = notification.info(kConfigurationSetEnabledNotification);
    if (!value || !isNumber(*value)) {
        log(4, 25000, "Received setEnabled notification without NSNumber");
        return;
    }
    // Passes NO for persisting, so the change holds only for this process.
    setAnalyticsEnabled(objectBoolValue(*value), false);
}

void APMAnalytics::handleEventsForBackgroundURLSession(const std::string& identifier, rt::Block completionHandler) {
    APMBackgroundURLSessionHandler::current()->handleEventsForBackgroundURLSessionID(identifier,
                                                                                     std::move(completionHandler));
}

void APMAnalytics::createAppDelegateProxy() {
    // `call_once` builds the proxy and registers the interceptor at most once per state, whatever
    // the number of starts.
    std::call_once(state()->appDelegateProxyOnce, [] {
        auto swizzler = RULAppDelegateSwizzler::current();
        swizzler->proxyOriginalDelegate();
        swizzler->registerAppDelegateInterceptor(APMAppDelegateInterceptor::sharedInstance());
    });
}

void APMAnalytics::maybeEnableTagManager() {
    // Does nothing when the tag manager class is absent. Logs 25016 when the class answers the
    // message but no implementation can be fetched.
    if (!APMClassRegistry::classRespondsToMessage(kTagManagerClass, kTagManagerInitializeMessage)) return;
    auto initialize = APMClassRegistry::classMessageImplementation(kTagManagerClass, kTagManagerInitializeMessage);
    if (!initialize) {
        log(2, 25016, "RTMManager class doesn't define initializeSharedInstance");
        return;
    }
    initialize();
}

void APMAnalytics::logTransactionWithProductID(const std::string& productID, std::int64_t paymentQuantity,
                                               const std::string& transactionIdentifier,
                                               const std::string& originalTransactionIdentifier,
                                               double transactionDate, const rt::Value& deviceVerification,
                                               const rt::Value& deviceVerificationUUID,
                                               const rt::Value& deviceVerificationNonce) {
    // Passes everything to the purchase reporter without checking whether collection is enabled.
    APMInAppPurchaseTransactionReporter::sharedInstance()->reportTransactionWithProductID(
        productID, paymentQuantity, transactionIdentifier, originalTransactionIdentifier, transactionDate,
        deviceVerification, deviceVerificationUUID, deviceVerificationNonce);
}

void APMAnalytics::paymentQueueUpdatedTransactions(std::shared_ptr<APMPaymentQueue> paymentQueue,
                                                   const PaymentTransactions& transactions) {
    // Dropped when collection is disabled or the engine is missing. Otherwise the engine filters
    // the transactions before the reporter sees them.
    queueOperationWithBlock([paymentQueue, transactions] {
        if (!state()->collectionEnabled) return;
        auto measurement = APMMeasurement::sharedInstance();
        if (!measurement) return;
        measurement->filterPurchaseTransactions(transactions, [paymentQueue](PaymentTransactions filtered) {
            APMInAppPurchaseTransactionReporter::sharedInstance()->paymentQueue(paymentQueue, filtered);
        });
    });
}

void APMAnalytics::paymentQueue(std::shared_ptr<APMPaymentQueue> paymentQueue,
                                const PaymentTransactions& transactions) {
    // The observer callback of the payment queue, forwarded to the method above.
    paymentQueueUpdatedTransactions(std::move(paymentQueue), transactions);
}

// --- User properties ------------------------------------------------------------

namespace {

// The public name check of the user-property operations: a failure sends the
// error event and answers NO.
bool checkPublicUserPropertyName(const std::string& name) {
    int failureCode = 0;
    const rt::Value nameValue(name);
    // On failure an error event reports the name and the 24-character limit, and the caller stops.
    if (APMDataTypeValidator::isValidPublicUserAttributeName(nameValue, &failureCode)) return true;
    const std::int64_t code =
        failureCode == kReservedNameFailure ? kReservedUserPropertyNameError : kInvalidUserPropertyNameError;
    APMLogErrorEventWithNameAndValue(code, nameValue, kUserPropertyNameLimit, &nameValue);
    return false;
}

}  // namespace

void APMAnalytics::setUserPropertyString(const std::optional<rt::Value>& value, const std::string& name) {
    // This property skips the name and value checks. It updates the persisted ad-personalization
    // setting and the engine's non-personalized-ads attribute instead.
    if (name == kAllowPersonalizedAdsProperty) {
        queueOperationWithBlock([value] {
            const bool enabled = state()->collectionEnabled;
            if (!enabled) log(7, 25033, "Personalized Ads property changed while Analytics is disabled");
            std::optional<rt::Value> allow;
            // A present value is turned into a bool by `objectBoolValue`. An absent value clears
            // the persisted setting.
            if (value) allow = rt::Value(objectBoolValue(*value));
            APMPersistedConfig::sharedInstance()->setAllowPersonalizedAds(allow);
            if (!value && APMMeasurement::remoteConfig()->DMAConsentEnabled() &&
                APMConsentSettingsUtil::adPersonalization()) {
                APMConsentSettingsUtil::unsetAdPersonalization();
            }
            // The persisted setting changes even while collection is disabled. The attribute
            // changes only while it is enabled.
            if (!enabled) return;
            auto measurement = APMMeasurement::sharedInstance();
            if (!measurement) return;
            const auto npa = APMMeasurementStartReporting::current()->shouldDisableAdPersonalization(*measurement);
            auto attribute = APMUserAttribute::initWithOrigin(kOriginAuto, kNonPersonalizedAdsProperty,
                                                              APMValue::initWithInt64(npa.value_or(0)), now());
            // The attribute is set when the start reporting gives a value, and removed when it
            // gives none.
            if (npa) {
                measurement->setUserAttribute(attribute);
            } else {
                measurement->removeUserAttribute(attribute);
            }
        });
        return;
    }
    // An absent value removes the property. That path checks the name silently, without an error
    // event.
    if (!value) {
        removeUserAttributeForName(name);
        return;
    }
    if (!checkPublicUserPropertyName(name)) return;
    if (!value->asString()) {
        log(0, 25003, "User property must be NSString. Value", contextOf(*value));
        return;
    }
    const auto apmValue = APMValue::initWithString(*value);
    int failureCode = 0;
    // A value that is too long sends error 7 with the value. Other value failures are dropped
    // silently.
    if (APMDataTypeValidator::isValidPublicUserAttributeValue(apmValue, &failureCode)) {
        sharedInstance()->setInternalUserProperty(value, name, kOriginApp);
    } else if (failureCode == kValueTooLongFailure) {
        APMLogErrorEventWithNameAndValue(kUserPropertyValueTooLongError, rt::Value(name), kUserPropertyNameLimit,
                                         &*value);
    }
}

void APMAnalytics::setUserID(const std::optional<rt::Value>& userID) {
    // Clearing the user ID also removes the last advertising-ID reset property.
    if (!userID) {
        removeInternalUserAttributeForName(kUserIDProperty);
        removeInternalUserAttributeForName(kLastAdvertisingIDResetProperty);
        return;
    }
    if (!userID->asString()) {
        log(0, 25004, "User ID must be NSString. User ID", contextOf(*userID));
        return;
    }
    sharedInstance()->setInternalUserProperty(userID, kUserIDProperty, kOriginApp);
}

void APMAnalytics::setUserAttributeNumber(const std::optional<rt::Value>& number, const std::string& name) {
    if (!checkPublicUserPropertyName(name)) return;
    // A missing or non-number value is ignored without a log, after the name check.
    if (!number || !isNumber(*number)) return;
    // A double stays a double, a bool becomes 1 or 0, and any other number becomes an integer.
    rt::Value value = number->type() == rt::Value::Type::Double ? rt::Value(*number->asDouble())
                      : number->asBool()                        ? rt::Value(*number->asBool() ? 1 : 0)
                                                                : rt::Value(static_cast<long long>(*number->asInt()));
    sharedInstance()->setInternalUserProperty(value, name, kOriginAuto);
}

void APMAnalytics::removeUserAttributeForName(const std::string& name) {
    int failureCode = 0;
    // An invalid name is ignored without an error event.
    if (!APMDataTypeValidator::isValidPublicUserAttributeName(rt::Value(name), &failureCode)) return;
    removeInternalUserAttributeForName(name);
}

void APMAnalytics::setInternalUserProperty(const std::optional<rt::Value>& value, const std::string& name,
                                           const std::string& origin) {
    int failureCode = 0;
    const rt::Value nameValue(name);
    // The internal name check reports every failure with the general code, reserved names
    // included.
    if (!APMDataTypeValidator::isValidInternalUserAttributeName(nameValue, &failureCode)) {
        APMLogErrorEventWithNameAndValue(kInvalidUserPropertyNameError, nameValue, kUserPropertyNameLimit, &nameValue);
        return;
    }
    const std::size_t originLength = apm_UTF32Length(origin).value_or(0);
    // The origin must count 1 to 32 UTF-32 characters: "app" counts 3.
    if (originLength < 1 || originLength > kOriginMaxLength) {
        log(2, 25005, "Unable to set user property. Origin is invalid. Origin, name", APMLogContext(origin),
            APMLogContext(name));
        return;
    }
    if (!value) {
        removeInternalUserAttributeForName(name);
        return;
    }
    // Arrays are refused, since this form does not allow them. The refusal is logged by
    // `valueFromObject`.
    const auto apmValue = APMValue::valueFromObject(*value);
    if (!apmValue) return;
    failureCode = 0;
    if (APMDataTypeValidator::isValidInternalUserAttributeValue(apmValue, name, &failureCode)) {
        // The attribute is stamped with the current time before it is queued, so the engine sees
        // the set time.
        auto attribute = APMUserAttribute::initWithOrigin(origin, name, *apmValue, now());
        queueOperationWithBlock([attribute] {
            if (auto measurement = APMMeasurement::sharedInstance()) measurement->setUserAttribute(attribute);
        });
    } else if (failureCode == kValueTooLongFailure) {
        // The too-long value is reported as text, so the number 42 is reported as "42".
        const rt::Value text = errorValueText(*apmValue);
        APMLogErrorEventWithNameAndValue(kUserPropertyValueTooLongError, nameValue, kUserPropertyNameLimit, &text);
    }
}

void APMAnalytics::removeInternalUserAttributeForName(const std::string& name) {
    // The removal attribute has an empty origin and a zero double. Only the name comes from the
    // caller.
    auto attribute = APMUserAttribute::initWithOrigin("", name, APMValue::initWithDouble(0.0), now());
    queueOperationWithBlock([attribute] {
        if (auto measurement = APMMeasurement::sharedInstance()) measurement->removeUserAttribute(attribute);
    });
}

void APMAnalytics::userPropertiesIncludingInternal(bool includeInternal, rt::Queue* queue,
                                                   UserPropertiesCallback callback) {
    queueOperationWithBlock([includeInternal, queue, callback] {
        // The checks run inside the operation, so a failure is logged only once the operation
        // queue runs.
        if (!callback) {
            log(2, 25006, "Analytics userProperties callback cannot be nil");
            return;
        }
        if (!queue) {
            log(2, 25007, "Cannot query for Analytics user properties. Queue cannot be nil");
            // With no queue given, the empty answer goes to the main queue.
            rt::Runtime::current().main().async([callback] { callback({}); });
            return;
        }
        if (!state()->collectionEnabled) {
            log(5, 25008, "Cannot query for public user properties when Analytics is disabled");
            // While collection is disabled, or when the engine is missing, the callback gets an
            // empty dictionary on the given queue.
            queue->async([callback] { callback({}); });
            return;
        }
        auto measurement = APMMeasurement::sharedInstance();
        if (!measurement) {
            queue->async([callback] { callback({}); });
            return;
        }
        measurement->userPropertiesIncludingInternal(includeInternal, [queue, callback](rt::Value::Dictionary properties) {
            // The engine's answer is moved into a block on the caller's queue.
            queue->async([callback, properties = std::move(properties)] { callback(properties); });
        });
    });
}

void APMAnalytics::maxUserPropertiesForOrigin(const std::string& origin, rt::Queue* queue,
                                              MaxUserPropertiesCallback callback) {
    // These checks run at once. A failed call logs and never calls the callback.
    if (origin.empty()) {
        log(2, 25009, "Cannot query Analytics for max user properties. Origin must be a non-empty string");
        return;
    }
    if (!queue) {
        log(2, 25010, "Cannot query Analytics for max user properties. Queue cannot be nil. Origin",
            APMLogContext(origin));
        return;
    }
    if (!callback) {
        log(2, 25011, "Cannot query Analytics for max user properties. MaxUserProperties callback cannot be nil. Origin",
            APMLogContext(origin));
        return;
    }
    queueOperationWithBlock([origin, queue, callback] {
        auto measurement = APMMeasurement::sharedInstance();
        // With no engine the callback is never called.
        if (!measurement) return;
        measurement->maxUserPropertiesForOrigin(origin, [queue, callback](std::int64_t maxUserProperties) {
            queue->async([callback, maxUserProperties] { callback(maxUserProperties); });
        });
    });
}

// --- Identity, consent and reset ------------------------------------------------

std::optional<std::string> APMAnalytics::appInstanceID() {
    // Denied analytics storage hides every ID. A non-empty ID set by a reset wins over the
    // identity's own ID.
    if (APMConsentSettingsUtil::isAnalyticsStorageDenied()) return std::nullopt;
    if (auto afterReset = appInstanceIDAfterReset(); afterReset && !afterReset->empty()) return afterReset;
    return APMIdentity::sharedInstance()->appInstanceID();
}

void APMAnalytics::setConsent(const APMConsentSettings& settings) { setConsent(settings, kConsentSettingsKey); }

void APMAnalytics::setConsent(const APMConsentSettings& settings, const std::string& key) {
    // Persisted consent is loaded first, so the priority check below compares against the restored
    // source.
    if (APMConsentSettingsUtil::consentSource() == kAPMConsentSourceNone) loadPersistedConsentSettings();
    auto accepted = APMConsentSettingsUtil::consentSettingsFromDictionary(settings);
    for (auto it = accepted.begin(); it != accepted.end();) {
        // Entries whose value is neither granted nor denied are logged and removed. The rest go
        // on.
        if (isConsentStatus(it->second)) {
            ++it;
            continue;
        }
        log(3, 25042, "Valid consent values are 'granted' and 'denied'. Ignoring invalid consent setting",
            contextOf(it->second.value()));
        it = accepted.erase(it);
    }
    if (accepted.empty()) {
        log(3, 25041, "Discarding empty consent settings");
        return;
    }
    // The key picks the source: TCF, third party, or otherwise the API.
    const std::int64_t source = key == kConsentSettingsTCFKey  ? kAPMConsentSourceTCF
                                : key == kConsentSettings3PKey ? kAPMConsentSourceThirdParty
                                                               : kAPMConsentSourceAPI;
    // Settings from a source that does not outrank the current one are dropped, and nothing is
    // written.
    if (!APMConsentSettingsUtil::isConsentSourceHigherPriority(source)) {
        log(3, 25043, "Ignoring lower priority consent settings");
        return;
    }
    std::optional<APMConsentSettings> previous;
    // The earlier settings under this key are read before the update, so the transition check can
    // compare old and new.
    if (auto stored = userDefaults()->objectForKey(key)) {
        if (const auto* dictionary = stored->asDictionary()) previous = APMConsentSettingsFromDictionary(*dictionary);
    }
    APMConsentSettingsUtil::updateSettings(accepted, source);
    // The merged settings of the util are persisted, not just the accepted entries.
    persistConsentSettings(APMConsentSettingsUtil::consentSettings().value_or(APMConsentSettings{}), source);
    if (key == kConsentSettings3PKey) {
        log(8, 25055, "Consent settings from an external source set. Settings",
            APMLogContext(APMConsentSettingsUtil::description()));
    }
    auto remoteConfig = APMMeasurement::remoteConfig();
    // The reason-1 event is sent only when the feature is on, remote consent defaults exist, and
    // ad user data turned to consented.
    if (remoteConfig->dcuEventFeatureEnabled() && !remoteConfig->consentDefaults().empty() &&
        APMConsentSettingsUtil::didTransitionAdUserDataToConsented(previous)) {
        logInternalEventWithOrigin(kOriginAuto, kConsentTransitionEventName,
                                   {{kConsentTransitionReasonParameter, rt::Value(1)}});
    }
    // With DMA consent on, a new ad-personalization entry is mirrored as the "YES"/"NO" property
    // through the special branch of `setUserPropertyString`.
    if (remoteConfig->DMAConsentEnabled() && accepted.count(kAPMConsentTypeAdPersonalization)) {
        if (auto adPersonalization = APMConsentSettingsUtil::adPersonalization()) {
            setUserPropertyString(rt::Value(*adPersonalization ? "YES" : "NO"), kAllowPersonalizedAdsProperty);
        }
    }
}

void APMAnalytics::loadPersistedConsentSettings() {
    // With no stored source nothing is restored, and the current source stays as it was.
    const std::int64_t stored = persistedConsentSource();
    if (stored == kAPMConsentSourceNone) return;
    struct Restored {
        const char* key;
        std::int64_t cap;
    };
    static constexpr Restored kRestored[] = {{kConsentSettingsTCFKey, kRestoredTCFSourceCap},
                                             {kConsentSettings3PKey, kRestored3PSourceCap},
                                             {kConsentSettingsKey, kRestored1PSourceCap}};
    std::int64_t source = stored;
    // Keys are tried in order TCF, third party, first party. Only the first one holding a
    // dictionary is restored.
    for (const auto& restored : kRestored) {
        auto object = userDefaults()->objectForKey(restored.key);
        const auto* dictionary = object ? object->asDictionary() : nullptr;
        if (!dictionary) continue;
        APMConsentSettingsUtil::setConsentSettings(APMConsentSettingsFromDictionary(*dictionary));
        // The source is lowered to the key's cap. If the 3P dictionary is found, a stored source
        // above the info-plist rank becomes that rank.
        source = std::min(stored, restored.cap);
        break;
    }
    // Set even when no dictionary was found; the stored source is then kept unchanged.
    APMConsentSettingsUtil::setConsentSource(source);
}

void APMAnalytics::persistConsentSettings(const APMConsentSettings& settings, std::int64_t source) {
    // Sources ranked up to the info-plist source are stored under the 3P key, except TCF, which
    // has its own key. Higher sources go under the first-party key.
    const char* key = source == kAPMConsentSourceTCF          ? kConsentSettingsTCFKey
                      : source <= kAPMConsentSourceInfoPlist ? kConsentSettings3PKey
                                                              : kConsentSettingsKey;
    auto defaults = userDefaults();
    defaults->setObject(rt::Value(APMDictionaryFromConsentSettings(settings)), key);
    // The source is saved next to the settings, so `loadPersistedConsentSettings` can restore
    // both.
    defaults->setObject(rt::Value(static_cast<long long>(source)), kConsentSourceKey);
}

std::int64_t APMAnalytics::persistedConsentSource() {
    auto stored = userDefaults()->objectForKey(kConsentSourceKey);
    if (!stored) return kAPMConsentSourceNone;
    if (auto number = stored->asInt()) return *number;
    // A stored double is truncated. Any other stored type counts as no source.
    if (auto number = stored->asDouble()) return static_cast<std::int64_t>(*number);
    return kAPMConsentSourceNone;
}

void APMAnalytics::clearConsent() {
    auto defaults = userDefaults();
    // Removes every consent key, including the start settings and the deferred reset, then clears
    // the settings held in memory.
    for (const char* key : {kConsentSourceKey, kConsentSettings3PKey, kConsentSettingsKey, kConsentSettingsOnStartKey,
                            kDeferredConsentResetKey, kConsentSettingsTCFKey}) {
        defaults->setObject(std::nullopt, key);
    }
    APMConsentSettingsUtil::clearAllSettings();
}

void APMAnalytics::resetAnalyticsData() {
    // The load time, retry count and first-open marker are updated before the new ID is made, so
    // they stay even if ID generation fails.
    setLoadTimestamp(now());
    setResetRetryCount(resetRetryCount() + 1);
    setNeedFirstOpenAfterReset(true);
    std::optional<std::string> appInstanceID = APMIdentity::randomAppInstanceID();
    if (appInstanceID->empty()) {
        log(1, 25039, "Cannot generate a new app instance ID");
        return;
    }
    if (APMConsentSettingsUtil::isAnalyticsStorageDenied()) {
        // With analytics storage denied the new ID is not kept, and the engine is reset with an
        // empty ID.
        appInstanceID.reset();
    } else {
        setAppInstanceIDAfterReset(appInstanceID);
    }
    queueOperationWithBlock([appInstanceID] {
        auto measurement = APMMeasurement::sharedInstance();
        if (!measurement || !measurement->resetAnalyticsDataWithAppInstanceID(appInstanceID.value_or(""))) {
            log(1, 25037, "Failed to reset Analytics data");
            return;
        }
        // On success the retry count is removed (see `setResetRetryCount`). The after-reset ID is
        // cleared only if it is still the one this reset set.
        setResetRetryCount(0);
        if (appInstanceID && appInstanceIDAfterReset() == appInstanceID) setAppInstanceIDAfterReset(std::nullopt);
    });
}

std::int64_t APMAnalytics::resetRetryCount() {
    auto stored = userDefaults()->objectForKey(kResetRetryCountKey);
    // A missing or non-integer value reads as 0.
    return stored ? stored->asInt().value_or(0) : 0;
}

void APMAnalytics::setResetRetryCount(std::int64_t count) {
    // Counts below 1 remove the key, so a zero count is never stored.
    if (count < 1) {
        userDefaults()->setObject(std::nullopt, kResetRetryCountKey);
    } else {
        userDefaults()->setObject(rt::Value(static_cast<long long>(count)), kResetRetryCountKey);
    }
}

bool APMAnalytics::needFirstOpenAfterReset() {
    auto stored = userDefaults()->objectForKey(kNeedFirstOpenAfterResetKey);
    // Read through `objectBoolValue`, so a stored text such as "YES" also counts.
    return stored && objectBoolValue(*stored);
}

void APMAnalytics::setNeedFirstOpenAfterReset(bool value) {
    userDefaults()->setObject(rt::Value(value), kNeedFirstOpenAfterResetKey);
}

void APMAnalytics::removeNeedFirstOpenAfterReset() {
    userDefaults()->setObject(std::nullopt, kNeedFirstOpenAfterResetKey);
}

std::optional<std::string> APMAnalytics::appInstanceIDAfterReset() {
    auto stored = userDefaults()->objectForKey(kAppInstanceIDAfterResetKey);
    // A non-string stored value reads as nothing.
    return stored ? stored->asString() : std::nullopt;
}

void APMAnalytics::setAppInstanceIDAfterReset(const std::optional<std::string>& appInstanceID) {
    // An absent ID removes the key.
    userDefaults()->setObject(appInstanceID ? std::optional<rt::Value>(*appInstanceID) : std::nullopt,
                              kAppInstanceIDAfterResetKey);
}

std::optional<rt::Value> APMAnalytics::deferredAnalyticsCollection() {
    return userDefaults()->objectForKey(kDeferredAnalyticsCollectionKey);
}

void APMAnalytics::setDeferredAnalyticsCollection(const std::optional<rt::Value>& value) {
    userDefaults()->setObject(value, kDeferredAnalyticsCollectionKey);
}

std::optional<rt::Value> APMAnalytics::consentSettingsTCF() { return userDefaults()->objectForKey(kConsentSettingsTCFKey); }

std::optional<rt::Value> APMAnalytics::consentSettings3P() { return userDefaults()->objectForKey(kConsentSettings3PKey); }

std::optional<rt::Value> APMAnalytics::consentSettings1P() { return userDefaults()->objectForKey(kConsentSettingsKey); }

std::optional<rt::Value> APMAnalytics::consentSettings1PStart() {
    return userDefaults()->objectForKey(kConsentSettingsOnStartKey);
}

std::optional<rt::Value> APMAnalytics::deferredResetOnDeniedConsent() {
    return userDefaults()->objectForKey(kDeferredConsentResetKey);
}

void APMAnalytics::removeStartUpConsentSettings() { userDefaults()->setObject(std::nullopt, kConsentSettingsOnStartKey); }

void APMAnalytics::removeDeferredResetOnDeniedConsent() {
    userDefaults()->setObject(std::nullopt, kDeferredConsentResetKey);
}

std::shared_ptr<APMUserDefaults> APMAnalytics::userDefaults() { return state()->defaults; }

// The app counts as active when the screen reporter says so.
bool APMIsAppActive() { return APMScreenViewReporter::sharedInstance()->isAppActive(); }
