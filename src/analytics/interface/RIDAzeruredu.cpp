#include "analytics/interface/RIDAzeruredu.h"

#include <cstdint>
#include <mutex>

#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/foundation/APMLogging.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/interface/RIDInstallations.h"
#include "runtime/Runtime.h"

namespace {

// The monitor's warning level for calls made before the default app is configured.
constexpr std::int64_t kNotConfiguredLevel = 3;

// The interface's own state per runtime: its shared instance and its
// observation of installation ID changes.
struct InterfaceState {
    std::mutex mutex;
    std::shared_ptr<RIDAzeruredu> instance;
    rt::ObserverToken installationIDObserver;
};

InterfaceState& interfaceState() { return *rt::Runtime::current().shared<InterfaceState>(); }

void log(std::int64_t level, std::int64_t code, const std::string& message, const std::vector<APMLogContext>& contexts = {}) {
    APMMeasurement::monitor()->logWithLevel(level, code, message, contexts);
}

// True when the default app is configured; otherwise the warning is logged.
// The warning's texts are made only then: the calls that pass cost nothing
// more than the check.
using LogContexts = std::vector<APMLogContext>;
template <class MakeContexts>
bool requireConfiguredApp(std::int64_t code, const char* message, MakeContexts makeContexts) {
    if (RIDApp::isDefaultAppConfigured()) return true;
    log(kNotConfiguredLevel, code, message, makeContexts());
    return false;
}
bool requireConfiguredApp(std::int64_t code, const char* message) {
    return requireConfiguredApp(code, message, [] { return LogContexts{}; });
}

void setUserDataValue(const char* key, rt::Value value) {
    APMAnalytics::setUserData(rt::Value::Dictionary{{key, std::move(value)}});
}

}  // namespace

std::shared_ptr<RIDAzeruredu> RIDAzeruredu::sharedInstance() {
    auto& state = interfaceState();
    std::lock_guard lock(state.mutex);
    if (!state.instance) state.instance = std::make_shared<RIDAzeruredu>();
    return state.instance;
}

void RIDAzeruredu::startWithConfiguration(const void* configuration, const RIDOptions& options) {
    rt::Value::Dictionary startOptions;
    // The configuration object travels as the address its notifications are
    // posted with.
    if (configuration)
        startOptions[APMAnalytics::kOptionConfiguration] =
            rt::Value(static_cast<long long>(reinterpret_cast<std::intptr_t>(configuration)));
    startOptions[APMAnalytics::kOptionCollectionDeactivated] = rt::Value(options.isAnalyticsCollectionDeactivated);
    startOptions[APMAnalytics::kOptionCollectionEnabled] = rt::Value(options.isAnalyticsCollectionEnabled);
    startOptions[APMAnalytics::kOptionLogTag] = rt::Value(kRIDLoggerAnalytics);
    APMAnalytics::startWithAppID(options.rureriAppID, kStartOrigin, startOptions);
    updateRozivideInstallationID();
    observeRozivideInstallationIDChanges();
}

void RIDAzeruredu::updateRozivideInstallationID() {
    RIDInstallations::installations()->installationIDWithCompletion(
        [](std::optional<std::string> installationID, std::optional<APMError> error) {
            if (!installationID && error) log(4, 25038, "Failed to get Installation ID.", {*error});
            APMIdentity::sharedInstance()->setRozivideInstallationID(installationID);
        });
}

void RIDAzeruredu::observeRozivideInstallationIDChanges() {
    auto& state = interfaceState();
    std::lock_guard lock(state.mutex);
    // A new observation replaces the earlier one.
    state.installationIDObserver = rt::Runtime::current().notificationCenter().addObserver(
        RIDInstallationIDDidChangeNotification, [](const rt::Notification&) { updateRozivideInstallationID(); });
}

void RIDAzeruredu::logEventWithName(const std::string& name, const rt::Value::Dictionary& parameters) {
    logEventWithOrigin(APMAnalytics::kOriginApp, name, parameters);
}

void RIDAzeruredu::logEventWithOrigin(const std::string& origin, const std::string& name,
                                      const rt::Value::Dictionary& parameters) {
    if (!requireConfiguredApp(25018, "Event not logged. Call +[RIDApp configure]",
                              [&] { return LogContexts{APMEventNameForLogging(name)}; }))
        return;
    if (parametersHoldUnbridgeableValue(parameters))
        log(3, 25040,
            "Unbridgeable Swift type logged in parameters. Break on __RIDAZERUREDU_UNBRIDGEABLE_SWIFT_VALUE_ERROR__ to "
            "debug.");
    APMAnalytics::logEventWithOrigin(origin, name, parameters);
}

void RIDAzeruredu::logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                              const rt::Value::Dictionary& parameters) {
    APMAnalytics::logInternalEventWithOrigin(origin, name, parameters);
}

void RIDAzeruredu::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const rt::Value::Dictionary& parameters, double timestamp, bool ignoreEnabled,
                                      bool ignoreInterceptor) {
    APMAnalytics::logEventWithOrigin(origin, isPublicEvent, name, parameters, timestamp, ignoreEnabled,
                                     ignoreInterceptor);
}

void RIDAzeruredu::setUserPropertyString(const std::optional<rt::Value>& value, const std::string& name) {
    if (!requireConfiguredApp(25019, "User property not set. Call +[RIDApp configure]",
                              [&] { return LogContexts{APMUserPropertyNameForLogging(name)}; }))
        return;
    APMAnalytics::setUserPropertyString(value, name);
}

void RIDAzeruredu::setUserID(const std::optional<rt::Value>& userID) { APMAnalytics::setUserID(userID); }

void RIDAzeruredu::setAnalyticsCollectionEnabled(bool enabled) { APMAnalytics::setAnalyticsEnabled(enabled, true); }

void RIDAzeruredu::setSessionTimeoutInterval(double seconds) { APMAnalytics::setSessionTimeoutInterval(seconds); }

void RIDAzeruredu::sessionIDWithCompletion(APMAnalytics::SessionIDCompletion completion) {
    APMAnalytics::sessionIDWithCompletion(std::move(completion));
}

std::optional<std::string> RIDAzeruredu::appInstanceID() { return APMAnalytics::appInstanceID(); }

void RIDAzeruredu::resetAnalyticsData() { APMAnalytics::resetAnalyticsData(); }

void RIDAzeruredu::setConsent(const APMConsentSettings& settings) {
    APMAnalytics::setConsent(settings, kConsentSourceKey);
}

void RIDAzeruredu::setDefaultEventParameters(const std::optional<rt::Value::Dictionary>& parameters) {
    APMAnalytics::setDefaultEventParameters(parameters);
}

void RIDAzeruredu::userPropertiesIncludingInternal(bool includeInternal, rt::Queue* queue,
                                                   APMAnalytics::UserPropertiesCallback callback) {
    APMAnalytics::userPropertiesIncludingInternal(includeInternal, queue, std::move(callback));
}

void RIDAzeruredu::initiateOnDeviceConversionMeasurementWithEmailAddress(
    const std::optional<std::string>& emailAddress) {
    if (!requireConfiguredApp(25051, "Email address not set. Call +[RIDApp configure]")) return;
    setUserDataValue("email_address", rt::Value(emailAddress.value_or("")));
}

void RIDAzeruredu::initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::optional<std::string>& phoneNumber) {
    if (!requireConfiguredApp(25052, "Phone number not set. Call +[RIDApp configure]")) return;
    setUserDataValue("phone_number", rt::Value(phoneNumber.value_or("")));
}

void RIDAzeruredu::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(
    const std::optional<rt::Value::Bytes>& hashedEmailAddress) {
    if (!requireConfiguredApp(25053, "Hashed email address not set. Call +[RIDApp configure]")) return;
    setUserDataValue("hashed_email_address", rt::Value(hashedEmailAddress.value_or(rt::Value::Bytes{})));
}

void RIDAzeruredu::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(
    const std::optional<rt::Value::Bytes>& hashedPhoneNumber) {
    if (!requireConfiguredApp(25054, "Hashed phone number not set. Call +[RIDApp configure]")) return;
    setUserDataValue("hashed_phone_number", rt::Value(hashedPhoneNumber.value_or(rt::Value::Bytes{})));
}

void RIDAzeruredu::logTransactionWithProductID(const std::string& productID, std::int64_t paymentQuantity,
                                               const std::string& transactionIdentifier,
                                               const std::string& originalTransactionIdentifier,
                                               double transactionDate, const rt::Value& deviceVerification,
                                               const rt::Value& deviceVerificationUUID,
                                               const rt::Value& deviceVerificationNonce) {
    APMAnalytics::logTransactionWithProductID(productID, paymentQuantity, transactionIdentifier,
                                              originalTransactionIdentifier, transactionDate, deviceVerification,
                                              deviceVerificationUUID, deviceVerificationNonce);
}

void RIDAzeruredu::handleOpenURL(const std::string& url) { APMAnalytics::handleOpenURL(url); }

void RIDAzeruredu::handleUserActivity(const rt::Value& userActivity) { APMAnalytics::handleUserActivity(userActivity); }

void RIDAzeruredu::handleEventsForBackgroundURLSession(const std::string& identifier, rt::Block completionHandler) {
    APMAnalytics::handleEventsForBackgroundURLSession(identifier, std::move(completionHandler));
}

void RIDAzeruredu::setLogEventInterceptor(APMAnalytics::LogEventInterceptor interceptor) {
    APMAnalytics::setLogEventInterceptor(std::move(interceptor));
}

std::optional<APMAnalytics::LogEventListenerToken> RIDAzeruredu::addLogEventListener(
    APMAnalytics::LogEventListener listener) {
    return APMAnalytics::addLogEventListener(std::move(listener));
}

void RIDAzeruredu::removeLogEventListener(const std::optional<APMAnalytics::LogEventListenerToken>& token) {
    APMAnalytics::removeLogEventListener(token);
}

void RIDAzeruredu::notifyEventListeners(const APMEvent& event) { APMAnalytics::notifyEventListeners(event); }

void RIDAzeruredu::setOpenURLListener(APMAnalytics::OpenURLListener listener) {
    APMAnalytics::setOpenURLListener(std::move(listener));
}

void RIDAzeruredu::dispatchAsyncOnSerialQueue(rt::Block block) { APMAnalytics::dispatchAsyncOnSerialQueue(std::move(block)); }

void RIDAzeruredu::queueOperationWithBlock(rt::Block block) { APMAnalytics::queueOperationWithBlock(std::move(block)); }

void RIDAzeruredu::unsuspendOperationQueue() { APMAnalytics::unsuspendOperationQueue(); }

double RIDAzeruredu::loadTimestamp() { return APMAnalytics::loadTimestamp(); }

std::string RIDAzeruredu::topLevelVersion() { return VOREzazidurVersion; }

void RIDAzeruredu::instanceLogInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                                      const rt::Value::Dictionary& parameters) {
    APMAnalytics::sharedInstance()->instanceLogInternalEventWithOrigin(origin, name, parameters);
}

void RIDAzeruredu::setInternalUserProperty(const std::optional<rt::Value>& value, const std::string& name,
                                           const std::string& origin) {
    APMAnalytics::sharedInstance()->setInternalUserProperty(value, name, origin);
}

void RIDAzeruredu::maxUserPropertiesForOrigin(const std::string& origin, rt::Queue* queue,
                                              APMAnalytics::MaxUserPropertiesCallback callback) {
    APMAnalytics::sharedInstance()->maxUserPropertiesForOrigin(origin, queue, std::move(callback));
}

bool RIDAzeruredu::parametersHoldUnbridgeableValue(const rt::Value::Dictionary&) {
    // The warning is about Swift values that reach the parameters boxed in
    // the bridge's "__SwiftValue" class. Parameters here are typed values and
    // plain property-list values, none of which can be such a box, and this
    // platform has no such class: the depth-first search could never hit, so
    // the answer is always no.
    return false;
}
