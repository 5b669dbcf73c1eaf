/*
 * Tracks the app's current screen and turns screen changes into "_vs" events.
 * trackScreenWithParameters first validates the public screen name and class. It then gives the
 * screen a new instance ID and swaps it in as current on the serial queue at once. Later, on that
 * same queue, it tells the session and ad exposure reporters of the change and logs the event. The
 * event carries the new screen's parameters, the previous screen's parameters and, when enabled,
 * engagement time. Readers such as screenParameters and getScreenName go through the same queue,
 * and the shared reporter's activation notifications set the activity flags that gate logging.
 */
#include "analytics/engine/APMScreenViewReporter.h"

#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMAdExposureReporter.h"
#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMDataTypeValidator.h"
#include "analytics/engine/APMEngineSeam.h"
#include "analytics/engine/APMEventParameters.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMSessionReporter.h"
#include "analytics/foundation/APMLogContext.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMLogging.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMNumericUtil.h"
#include "analytics/foundation/APMReservedNames.h"
#include "runtime/Application.h"
#include "runtime/Runtime.h"

namespace {

constexpr const char* kAutoScreenViewEventName = "_vs";
constexpr const char* kPublicScreenNameParameter = "screen_name";
constexpr const char* kPublicScreenClassParameter = "screen_class";
constexpr const char* kPreviousInstanceIDParameter = "_pi";
constexpr const char* kPreviousClassParameter = "_pc";
constexpr const char* kPreviousNameParameter = "_pn";
constexpr const char* kManualScreenParameter = "_mst";

// The shared reporter, which listens to the app from the start.
class SharedReporter final : public APMScreenViewReporter {
public:
    // This shared instance registers for app notifications in its constructor, which the base
    // constructor does not do.
    SharedReporter() { observeApplicationNotifications(); }
};

using Seam = APMEngineSeam<APMScreenViewReporter, SharedReporter>;

// The monitor is fetched on each call, so logging goes to whichever monitor is current at that
// moment.
std::shared_ptr<APMMonitor> monitor() { return APMCurrentMonitor(); }

// The failure code is optional; without it, the validator writes into a local.
bool isValid(const std::string& value, int* failureCode = nullptr) {
    int ignored = 0;
    return APMDataTypeValidator::isValidScreenParameterValue(rt::Value(value), failureCode ? failureCode : &ignored);
}

// An absent key and a non-string value both give nullopt, so callers look up the key separately to
// tell them apart.
std::optional<std::string> textParameter(const rt::Value::Dictionary& parameters, const char* name) {
    auto found = parameters.find(name);
    if (found == parameters.end()) return std::nullopt;
    if (auto text = found->second.asString()) return *text;
    return std::nullopt;
}

// The session reporter, when the controller exists and has made its parts.
std::shared_ptr<APMSessionReporter> sessionReporter() {
    // Returns null when the controller does not exist or has not made its parts, and callers then
    // skip the session reporter.
    if (!APMMeasurement::hasSharedInstance()) return nullptr;
    auto measurement = APMMeasurement::sharedInstance();
    if (!measurement || !measurement->didInitializeComponents()) return nullptr;
    return measurement->sessionReporter();
}

// Lets optional screens be passed to calls that take a nullable pointer.
const APMScreen* pointerTo(const std::optional<APMScreen>& screen) { return screen ? &*screen : nullptr; }

}  // namespace

// The instance ID is always included. An empty class name only logs a warning and goes on, but an
// invalid one returns with the instance ID alone, dropping even a valid name.
APMParameters APMScreenParameters(const APMScreen& screen) {
    APMParameters parameters{{kScreenInstanceParameter, APMValue::initWithInt64(screen.instanceID())}};
    const std::string className = screen.className().value_or("");
    if (className.empty()) {
        monitor()->logWithLevel(kLevelWarning, 31014, "Screen class name is empty");
    } else {
        int failureCode = 0;
        if (!isValid(className, &failureCode)) {
            monitor()->logWithLevel(kLevelWarning, 31015, "Screen class name is invalid. Error code",
                                    APMLogContext(static_cast<std::int64_t>(failureCode)));
            return parameters;
        }
        parameters.insert_or_assign(kScreenClassParameter, *APMValue::initWithString(rt::Value(className)));
    }
    // An invalid name is left out without a log.
    if (screen.name() && isValid(*screen.name())) {
        parameters.insert_or_assign(kScreenNameParameter, *APMValue::initWithString(rt::Value(*screen.name())));
    }
    return parameters;
}

// Unlike APMScreenParameters, an empty or invalid class is simply left out here, and the name is
// still checked.
APMParameters APMPreviousScreenParameters(const APMScreen& screen) {
    APMParameters parameters{{kPreviousInstanceIDParameter, APMValue::initWithInt64(screen.instanceID())}};
    if (screen.className() && !screen.className()->empty() && isValid(*screen.className())) {
        parameters.insert_or_assign(kPreviousClassParameter, *APMValue::initWithString(rt::Value(*screen.className())));
    }
    if (screen.name() && isValid(*screen.name())) {
        parameters.insert_or_assign(kPreviousNameParameter, *APMValue::initWithString(rt::Value(*screen.name())));
    }
    return parameters;
}

// Instance IDs start from a random value.
APMScreenViewReporter::APMScreenViewReporter()
    : currentScreenInstanceID_(APMNumericUtil::randomInt64()),
      queue_(rt::Runtime::current().makeSerialQueue(kQueueLabel)) {}

APMScreenViewReporter::~APMScreenViewReporter() = default;

std::shared_ptr<APMScreenViewReporter> APMScreenViewReporter::sharedInstance() { return Seam::current(); }

void APMScreenViewReporter::install(std::shared_ptr<APMScreenViewReporter> reporter) {
    Seam::install(std::move(reporter));
}

void APMScreenViewReporter::observeApplicationNotifications() {
    // The observers die with the reporter, so they may hold it plainly.
    auto& center = rt::Runtime::current().notificationCenter();
    // Clearing first replaces any earlier registrations, so a second call does not leave two sets
    // of observers in the list.
    observers_.clear();
    observers_.push_back(
        center.addObserver(rt::app::kDidBecomeActive, [this](const rt::Notification&) { handleApplicationDidBecomeActive(); }));
    observers_.push_back(center.addObserver(rt::app::kWillResignActive,
                                            [this](const rt::Notification&) { handleApplicationWillResignActive(); }));
}

// Runs the block inline when already on the queue, because a sync onto a serial queue from that
// same queue would deadlock.
void APMScreenViewReporter::syncOnQueue(const std::function<void()>& block) const {
    if (queue_->isCurrent()) {
        block();
        return;
    }
    queue_->sync(block);
}

// The compare-exchange loop retries until no other thread changed the value in between, so
// concurrent calls get distinct IDs. The addition is done on unsigned values, so after INT64_MAX
// the next ID is INT64_MIN.
std::int64_t APMScreenViewReporter::incrementScreenInstanceID() {
    // Wraps like the platform's integers rather than overflowing.
    auto previous = currentScreenInstanceID_.load();
    while (!currentScreenInstanceID_.compare_exchange_weak(
        previous, static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + 1))) {
    }
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) + 1);
}

void APMScreenViewReporter::trackScreenWithParameters(const rt::Value::Dictionary& parameters, double timestamp) {
    auto log = monitor();
    // Screen views are rejected only once the app has been initialized; before the first
    // activation they are accepted.
    if (!isAppActive() && appHasBeenInitialized()) {
        log->logWithLevel(kLevelWarning, 31026, "Cannot log screen view event when the app is not active");
        return;
    }
    const auto name = textParameter(parameters, kPublicScreenNameParameter);
    const auto className = textParameter(parameters, kPublicScreenClassParameter);
    // A name key that is present but not a string, or not valid, rejects the whole call. An absent
    // key simply means no name.
    if (auto found = parameters.find(kPublicScreenNameParameter); found != parameters.end() && (!name || !isValid(*name))) {
        log->logWithLevel(kLevelWarning, 31027, "Received invalid name for screen", APMLogContext(APMDescriptionForLogging(found->second)));
        return;
    }
    if (auto found = parameters.find(kPublicScreenClassParameter);
        found != parameters.end() && (!className || !isValid(*className))) {
        log->logWithLevel(kLevelWarning, 31028, "Received invalid class for screen", APMLogContext(APMDescriptionForLogging(found->second)));
        return;
    }
    // An instance ID is drawn only after both checks pass.
    APMScreen screen(name, className, incrementScreenInstanceID());
    screen.isManuallyTracked = true;
    screen.eventTimestamp = timestamp;
    log->logWithLevel(kLevelDebug, 31029, "Logging screen view with screen name and screen class",
                      APMLogContext(name.value_or("")), APMLogContext(className.value_or("")));

    std::optional<APMScreen> previous;
    // The swap is synchronous, so readers on any thread see the new screen as soon as this
    // returns. The notification and the event follow asynchronously.
    syncOnQueue([&] {
        previous = currentScreen_;
        currentScreen_ = screen;
    });
    // The block holds only a weak pointer; if the reporter is gone when it runs, nothing is
    // notified or logged.
    queue_->async([weak = weak_from_this(), previous, screen, parameters] {
        auto self = weak.lock();
        if (!self) return;
        self->postScreenDidChangeNotificationWithPreviousScreen(previous, screen);
        // If sanitizing fails, the event goes on without the caller's parameters.
        APMParameters sanitized =
            APMSanitizedEventParameters(APMParameterObjectsFromDictionary(parameters), kScreenViewEventName,
                                        true, false)
                .value_or(APMParameters{});
        // The public name and class are removed because logViewScreenEventWithPreviousScreen adds
        // the screen's own values under the internal parameter names.
        sanitized.erase(kPublicScreenNameParameter);
        sanitized.erase(kPublicScreenClassParameter);
        self->logViewScreenEventWithPreviousScreen(previous, screen, sanitized);
    });
}

rt::Value::Dictionary APMScreenViewReporter::screenParameters() const {
    rt::Value::Dictionary parameters;
    // The result is empty when the app is inactive after initialization, when there is no current
    // screen, or when allowScreenParameters is off. An empty name or class is left out.
    if (!isAppActive() && appHasBeenInitialized()) return parameters;
    syncOnQueue([&] {
        if (!currentScreen_ || !allowScreenParameters.load()) return;
        const auto& screen = *currentScreen_;
        parameters.insert_or_assign(kScreenInstanceParameter, rt::Value(static_cast<long long>(screen.instanceID())));
        if (screen.className() && !screen.className()->empty()) {
            parameters.insert_or_assign(kScreenClassParameter, rt::Value(*screen.className()));
        }
        if (screen.name() && !screen.name()->empty()) {
            parameters.insert_or_assign(kScreenNameParameter, rt::Value(*screen.name()));
        }
    });
    return parameters;
}

void APMScreenViewReporter::getScreenName(std::optional<std::string>* name,
                                          std::optional<std::string>* screenClass) const {
    // With nothing to fill, the queue is never entered. Each non-null output gets nullopt when
    // there is no current screen.
    if (!name && !screenClass) return;
    syncOnQueue([&] {
        if (name) *name = currentScreen_ ? currentScreen_->name() : std::nullopt;
        if (screenClass) *screenClass = currentScreen_ ? currentScreen_->className() : std::nullopt;
    });
}

// Both arguments are ignored; the call only logs a warning.
void APMScreenViewReporter::setScreenName(const std::string&, const std::string&) {
    monitor()->logWithLevel(kLevelWarning, 31000,
                            "Ignoring call to setScreenName:screenClass:. Screen reporting is disabled.");
}

void APMScreenViewReporter::postScreenDidChangeNotificationWithPreviousScreen(
    const std::optional<APMScreen>& previousScreen, const std::optional<APMScreen>& newScreen) {
    if (!isAppActive()) return;
    // The session reporter hears of a change only when there was a previous screen, while the ad
    // exposure reporter hears of every change made while active.
    if (previousScreen) {
        if (auto sessions = sessionReporter()) {
            sessions->handleScreenDidChangeFromScreen(pointerTo(previousScreen), pointerTo(newScreen));
        }
    }
    APMAdExposureReporter::sharedInstance()->handleScreenDidChangeFromScreen(pointerTo(previousScreen),
                                                                             pointerTo(newScreen));
}

void APMScreenViewReporter::logViewScreenEventWithPreviousScreen(const std::optional<APMScreen>& previousScreen,
                                                                 const std::optional<APMScreen>& newScreen,
                                                                 const APMParameters& parameters) {
    if (!newScreen) return;
    auto log = monitor();
    if (!isAppActive() && appHasBeenInitialized()) {
        log->logWithLevel(kLevelDebug, 31013, "Screen view event not logged. App is not active.");
        return;
    }
    // Merge order: the caller's parameters come first, the new screen's parameters overwrite any
    // of the same name, and the previous screen's are added last.
    APMParameters eventParameters = parameters;
    for (auto& [name, value] : APMScreenParameters(*newScreen)) eventParameters.insert_or_assign(name, value);
    if (previousScreen) {
        for (auto& [name, value] : APMPreviousScreenParameters(*previousScreen)) {
            eventParameters.insert_or_assign(name, value);
        }
        auto sessions = sessionReporter();
        // Engagement time is added only when there is a previous screen, a session reporter exists
        // and the remote flag is on, and only when at least 1 ms was cut.
        if (sessions && APMMeasurement::remoteConfig()->efficientEngagementReportingEnabled()) {
            const std::int64_t milliseconds = sessions->cutFreerideEngagementTimeMillis();
            if (milliseconds >= 1) {
                eventParameters.insert_or_assign(kEngagementTimeParameter, APMValue::initWithInt64(milliseconds));
            }
        }
    }
    // "_mst" is set to 1 on every event logged here.
    eventParameters.insert_or_assign(kManualScreenParameter, APMValue::initWithInt64(1));
    const char* origin = newScreen->isManuallyTracked ? kOriginApp : kOriginAuto;
    if (!APMHasScreenParameters(eventParameters)) {
        log->logWithLevel(kLevelCritical, 31012, "Screen view event not logged. Screen parameters were empty");
        return;
    }
    // previousScreen_ is updated only after the parameter check passes, so a rejected event leaves
    // it unchanged.
    previousScreen_ = newScreen;
    auto frontEnd = APMAnalyticsFrontEnd::current();
    // Manual views are logged with the timestamp of the screen-view call; other views are logged
    // through the overload that takes no timestamp.
    if (newScreen->isManuallyTracked) {
        frontEnd->logInternalEventWithOrigin(origin, kAutoScreenViewEventName, newScreen->eventTimestamp, eventParameters);
    } else {
        frontEnd->logInternalEventWithOrigin(origin, kAutoScreenViewEventName, eventParameters);
    }
}

void APMScreenViewReporter::handleApplicationDidBecomeActive() {
    isAppActive_ = true;
    // appHasBeenInitialized_ stays true from the first activation on, which is what makes later
    // inactivity reject screen views.
    appHasBeenInitialized_ = true;
    if (auto sessions = sessionReporter()) sessions->handleAppDidBecomeActive();
    APMAdExposureReporter::sharedInstance()->handleAppDidBecomeActive();
    queue_->async([] {});
}

void APMScreenViewReporter::handleApplicationWillResignActive() {
    // No screen is passed to either reporter on resign.
    if (auto sessions = sessionReporter()) sessions->handleAppWillResignActiveWithScreen(nullptr);
    APMAdExposureReporter::sharedInstance()->handleAppWillResignActiveWithScreen(nullptr);
}

// Only the activity flag is cleared; appHasBeenInitialized_ stays set.
void APMScreenViewReporter::handleApplicationDidEnterBackground() { isAppActive_ = false; }
