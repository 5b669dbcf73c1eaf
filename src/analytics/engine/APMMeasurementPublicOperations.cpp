// The public operations of the measurement controller and their work on the
// worker queue.
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurement.h"

void APMMeasurement::logEventWithOrigin(const std::string&, bool, const std::string&, const rt::Value::Dictionary&,
                                        double, bool, bool, bool, APMLogEventInterceptor,
                                        const rt::Value::Dictionary&) {}
void APMMeasurement::logEvent(std::shared_ptr<APMEvent>) {}
void APMMeasurement::setDefaultEventParameters(std::optional<rt::Value::Dictionary>) {}
void APMMeasurement::setUserAttribute(std::optional<APMUserAttribute>) {}
void APMMeasurement::removeUserAttribute(std::optional<APMUserAttribute>) {}
void APMMeasurement::userAttributeWithName(const std::string&, APMUserAttributeCallback) {}
void APMMeasurement::userPropertiesIncludingInternal(bool, APMUserPropertiesCallback) {}
void APMMeasurement::maxUserPropertiesForOrigin(const std::string&, APMMaxUserPropertiesCallback) {}
void APMMeasurement::sessionIDWithCompletion(APMSessionIDCompletion) {}
void APMMeasurement::setSessionTimeoutInterval(double) {}
void APMMeasurement::setUserData(const rt::Value::Dictionary&) {}
void APMMeasurement::filterPurchaseTransactions(std::vector<APMPaymentTransaction>, APMPurchaseTransactionsCallback) {}
std::optional<std::string> APMMeasurement::previousFirstOpenCount() const { return std::nullopt; }
void APMMeasurement::setPreviousFirstOpenCount(const std::optional<std::string>&) {}

void APMMeasurement::logEventOnWorkerQueueWithOrigin(const std::string&, bool, const std::string&,
                                                     const rt::Value::Dictionary&, double, bool, bool, bool,
                                                     const APMLogEventInterceptor&, const rt::Value::Dictionary&) {}
void APMMeasurement::logEventOnWorkerQueue(std::shared_ptr<APMEvent>, bool) {}
rt::Value::Dictionary APMMeasurement::parametersWithAddedDefaultEventParameters(
    const rt::Value::Dictionary& parameters) {
    return parameters;
}
void APMMeasurement::handleSetDefaultEventParametersOnWorkerQueue(const std::optional<rt::Value::Dictionary>&) {}
void APMMeasurement::setUserAttributeOnWorkerQueue(const APMUserAttribute&) {}
bool APMMeasurement::setUserPropertyInDatabaseOnWorkerQueue(const APMUserAttribute&) { return false; }
void APMMeasurement::removeUserAttributeOnWorkerQueue(const APMUserAttribute&) {}
void APMMeasurement::setLastAdvertisingIDResetUserPropertyOnWorkerQueue() {}
bool APMMeasurement::hasUserPropertyUserIDOnWorkerQueue() { return false; }
bool APMMeasurement::resetAnalyticsDataWithAppInstanceID(const std::string&) { return false; }
