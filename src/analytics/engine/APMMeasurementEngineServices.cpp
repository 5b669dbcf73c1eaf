/*
 * Answers the engine-services interface by forwarding each query to the engine's own pieces: the
 * event and error name tables, the data type validator, the identifier and identity singletons,
 * the consent-name helpers and the shared measurement controller. It keeps no state of its own, so
 * every answer reflects those pieces at the moment of the call.
 */
#include "analytics/engine/APMMeasurementEngineServices.h"

#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMDataTypeValidator.h"
#include "analytics/engine/APMDefaultIdentitySupport.h"
#include "analytics/engine/APMEventNames.h"
#include "analytics/engine/APMIdentifiers.h"
#include "analytics/engine/APMMeasurement.h"

void APMMeasurementEngineServices::installIfNeeded() {
    // The cast keeps an instance of this class that is already installed, so repeated engine
    // starts leave it in place. Any other services implementation is replaced by a fresh instance,
    // and so is an empty slot, because the cast of a null pointer is null.
    if (std::dynamic_pointer_cast<APMMeasurementEngineServices>(APMEngineServices::current())) return;
    APMEngineServices::install(std::make_shared<APMMeasurementEngineServices>());
}

const std::map<std::string, std::string>& APMMeasurementEngineServices::publicToInternalEventNames() const {
    return APMPublicToInternalEventNames();
}

const std::map<std::int64_t, std::string>& APMMeasurementEngineServices::errorCodeNames() const {
    return APMErrorCodeNames();
}

bool APMMeasurementEngineServices::isValidInternalUserAttributeName(const std::string& name, int* failureCode) const {
    // The validator works on runtime values, so the name is wrapped first; failureCode is handed
    // through unchanged.
    return APMDataTypeValidator::isValidInternalUserAttributeName(rt::Value(name), failureCode);
}

bool APMMeasurementEngineServices::isValidInternalUserAttributeValue(const APMValue& value, const std::string& name,
                                                                     int* failureCode) const {
    return APMDataTypeValidator::isValidInternalUserAttributeValue(value, name, failureCode);
}

bool APMMeasurementEngineServices::isValidInternalEventName(const std::string& name, int* failureCode) const {
    // The name is wrapped as a runtime value, as for the user attribute name check.
    return APMDataTypeValidator::isValidInternalEventName(rt::Value(name), failureCode);
}

bool APMMeasurementEngineServices::hasReservedPrefixes(const std::string& name) const {
    return APMDataTypeValidator::hasReservedPrefixes(rt::Value(name));
}

// Comes from the shared identifiers object on each call rather than from a stored copy.
std::string APMMeasurementEngineServices::origin() const { return APMIdentifiers::sharedInstance()->origin(); }

std::int64_t APMMeasurementEngineServices::appDataConsentStatus() const {
    // Without a platform identity library every bit is set, which reads as
    // no status at all.
    return static_cast<std::int64_t>(APMDefaultIdentitySupport::sharedInstance()->appDataConsentStatus());
}

std::optional<std::string> APMMeasurementEngineServices::consentTypeName(std::int32_t type) const {
    return APMConsentTypeName(type);
}

std::optional<std::string> APMMeasurementEngineServices::consentStatusName(std::int32_t status) const {
    return APMConsentStatusName(status);
}

bool APMMeasurementEngineServices::measurementExistsAndIsEnabled() const {
    // sharedInstance is asked for only after hasSharedInstance reports one. A null result or a
    // controller that is not enabled still reads as false.
    if (!APMMeasurement::hasSharedInstance()) return false;
    auto measurement = APMMeasurement::sharedInstance();
    return measurement && measurement->isEnabled();
}

std::shared_ptr<APMRemoteConfig> APMMeasurementEngineServices::remoteConfig() const {
    // Uses the controller's static accessor, so it does not depend on the shared controller
    // existing.
    return APMMeasurement::remoteConfig();
}
