#include "analytics/interface/APMAnalytics.h"

// Bodies follow; this first cut only declares the front end so that its
// callers can be written against it.

struct APMAnalytics::State {};

std::shared_ptr<APMAnalytics::State> APMAnalytics::state() { return nullptr; }
std::shared_ptr<APMAnalytics> APMAnalytics::sharedInstance() { return nullptr; }
APMAnalytics::APMAnalytics() = default;
APMAnalytics::~APMAnalytics() = default;
void APMAnalytics::startWithAppID(const std::string&, const std::string&, const rt::Value::Dictionary&) {}
std::shared_ptr<rt::Queue> APMAnalytics::queue() { return nullptr; }
void APMAnalytics::dispatchAsyncOnSerialQueue(rt::Block) {}
bool APMAnalytics::isCurrentQueueSerialQueue() { return false; }
void APMAnalytics::queueOperationWithBlock(rt::Block) {}
void APMAnalytics::queueOperationWithBlockThenWait(rt::Block) {}
void APMAnalytics::unsuspendOperationQueue() {}
double APMAnalytics::loadTimestamp() { return 0; }
void APMAnalytics::setLoadTimestamp(double) {}
void APMAnalytics::logEventWithName(const std::string&, const rt::Value::Dictionary&) {}
void APMAnalytics::logEventWithOrigin(const std::string&, const std::string&, const rt::Value::Dictionary&) {}
void APMAnalytics::logInternalEventWithOrigin(const std::string&, const std::string&, const rt::Value::Dictionary&) {}
void APMAnalytics::logEventWithOrigin(const std::string&, bool, const std::string&, const rt::Value::Dictionary&) {}
void APMAnalytics::logInternalEventWithOrigin(const std::string&, const std::string&, double,
                                              const rt::Value::Dictionary&) {}
void APMAnalytics::logEventWithOrigin(const std::string&, bool, const std::string&, const rt::Value::Dictionary&,
                                      double, bool, bool) {}
void APMAnalytics::instanceLogInternalEventWithOrigin(const std::string&, const std::string&,
                                                      const rt::Value::Dictionary&) {}
void APMAnalytics::logEventOnSerialQueueWithOrigin(const std::string&, bool, const std::string&,
                                                   const rt::Value::Dictionary&, double, bool, bool,
                                                   const std::optional<rt::Value::Dictionary>&) {}
void APMAnalytics::setAnalyticsEnabled(bool) {}
void APMAnalytics::setAnalyticsEnabled(bool, bool) {}
void APMAnalytics::setSessionTimeoutInterval(double) {}
void APMAnalytics::sessionIDWithCompletion(SessionIDCompletion) {}
void APMAnalytics::setUserData(const rt::Value::Dictionary&) {}
void APMAnalytics::setUserDataOnSerialQueue(const rt::Value::Dictionary&) {}
void APMAnalytics::setDefaultEventParameters(const std::optional<rt::Value::Dictionary>&) {}
void APMAnalytics::handleOpenURL(const std::string&) {}
void APMAnalytics::handleUserActivity(const rt::Value&) {}
void APMAnalytics::setOpenURLListener(OpenURLListener) {}
void APMAnalytics::setLogEventInterceptor(LogEventInterceptor) {}
std::optional<APMAnalytics::LogEventListenerToken> APMAnalytics::addLogEventListener(LogEventListener) {
    return std::nullopt;
}
void APMAnalytics::removeLogEventListener(const std::optional<LogEventListenerToken>&) {}
void APMAnalytics::notifyEventListeners(const APMEvent&) {}
void APMAnalytics::notifyEventListenersOnSerialQueue(const APMEvent&) {}
void APMAnalytics::observeNotificationsForAnalyticsConfiguration(const void*) {}
void APMAnalytics::handleSetEnabled(const rt::Notification&) {}
void APMAnalytics::handleEventsForBackgroundURLSession(const std::string&, rt::Block) {}
void APMAnalytics::createAppDelegateProxy() {}
void APMAnalytics::maybeEnableTagManager() {}
void APMAnalytics::logTransactionWithProductID(const std::string&, std::int64_t, const std::string&,
                                               const std::string&, double, const rt::Value&, const rt::Value&,
                                               const rt::Value&) {}
void APMAnalytics::paymentQueueUpdatedTransactions(std::shared_ptr<APMPaymentQueue>, const PaymentTransactions&) {}
void APMAnalytics::paymentQueue(std::shared_ptr<APMPaymentQueue>, const PaymentTransactions&) {}
void APMAnalytics::setUserPropertyString(const std::optional<rt::Value>&, const std::string&) {}
void APMAnalytics::setUserID(const std::optional<rt::Value>&) {}
void APMAnalytics::setUserAttributeNumber(const std::optional<rt::Value>&, const std::string&) {}
void APMAnalytics::removeUserAttributeForName(const std::string&) {}
void APMAnalytics::setInternalUserProperty(const std::optional<rt::Value>&, const std::string&, const std::string&) {}
void APMAnalytics::removeInternalUserAttributeForName(const std::string&) {}
void APMAnalytics::userPropertiesIncludingInternal(bool, rt::Queue*, UserPropertiesCallback) {}
void APMAnalytics::maxUserPropertiesForOrigin(const std::string&, rt::Queue*, MaxUserPropertiesCallback) {}
std::optional<std::string> APMAnalytics::appInstanceID() { return std::nullopt; }
void APMAnalytics::setConsent(const APMConsentSettings&) {}
void APMAnalytics::setConsent(const APMConsentSettings&, const std::string&) {}
void APMAnalytics::loadPersistedConsentSettings() {}
void APMAnalytics::persistConsentSettings(const APMConsentSettings&, std::int64_t) {}
std::int64_t APMAnalytics::persistedConsentSource() { return 100; }
void APMAnalytics::clearConsent() {}
void APMAnalytics::resetAnalyticsData() {}
std::int64_t APMAnalytics::resetRetryCount() { return 0; }
void APMAnalytics::setResetRetryCount(std::int64_t) {}
bool APMAnalytics::needFirstOpenAfterReset() { return false; }
void APMAnalytics::setNeedFirstOpenAfterReset(bool) {}
void APMAnalytics::removeNeedFirstOpenAfterReset() {}
std::optional<std::string> APMAnalytics::appInstanceIDAfterReset() { return std::nullopt; }
void APMAnalytics::setAppInstanceIDAfterReset(const std::optional<std::string>&) {}
std::optional<rt::Value> APMAnalytics::deferredAnalyticsCollection() { return std::nullopt; }
void APMAnalytics::setDeferredAnalyticsCollection(const std::optional<rt::Value>&) {}
std::optional<rt::Value> APMAnalytics::consentSettingsTCF() { return std::nullopt; }
std::optional<rt::Value> APMAnalytics::consentSettings3P() { return std::nullopt; }
std::optional<rt::Value> APMAnalytics::consentSettings1P() { return std::nullopt; }
std::optional<rt::Value> APMAnalytics::consentSettings1PStart() { return std::nullopt; }
std::optional<rt::Value> APMAnalytics::deferredResetOnDeniedConsent() { return std::nullopt; }
void APMAnalytics::removeStartUpConsentSettings() {}
void APMAnalytics::removeDeferredResetOnDeniedConsent() {}
std::shared_ptr<APMUserDefaults> APMAnalytics::userDefaults() { return nullptr; }
bool APMIsAppActive() { return true; }
