#include "analytics/engine/APMMeasurementEngineServices.h"

#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMDefaultIdentitySupport.h"
#include "analytics/engine/APMIdentifiers.h"
#include "analytics/engine/APMMeasurement.h"

APMMeasurementEngineServices::APMMeasurementEngineServices(std::shared_ptr<APMEngineServices> previous)
    : previous_(std::move(previous)) {}

void APMMeasurementEngineServices::installIfNeeded() {
    auto current = APMEngineServices::current();
    if (std::dynamic_pointer_cast<APMMeasurementEngineServices>(current)) return;
    APMEngineServices::install(std::make_shared<APMMeasurementEngineServices>(std::move(current)));
}

const std::map<std::string, std::string>& APMMeasurementEngineServices::publicToInternalEventNames() const {
    return previous_->publicToInternalEventNames();
}

const std::map<std::int64_t, std::string>& APMMeasurementEngineServices::errorCodeNames() const {
    return previous_->errorCodeNames();
}

bool APMMeasurementEngineServices::isValidInternalUserAttributeName(const std::string& name, int* failureCode) const {
    return previous_->isValidInternalUserAttributeName(name, failureCode);
}

bool APMMeasurementEngineServices::isValidInternalUserAttributeValue(const APMValue& value, const std::string& name,
                                                                     int* failureCode) const {
    return previous_->isValidInternalUserAttributeValue(value, name, failureCode);
}

bool APMMeasurementEngineServices::isValidInternalEventName(const std::string& name, int* failureCode) const {
    return previous_->isValidInternalEventName(name, failureCode);
}

bool APMMeasurementEngineServices::hasReservedPrefixes(const std::string& name) const {
    return previous_->hasReservedPrefixes(name);
}

std::shared_ptr<APMEventRecord> APMMeasurementEngineServices::eventWithOrigin(const std::string& origin, bool isPublic,
                                                                              const std::string& name, double timestamp,
                                                                              double previousTimestamp,
                                                                              const APMParameters& parameters) const {
    return previous_->eventWithOrigin(origin, isPublic, name, timestamp, previousTimestamp, parameters);
}

std::shared_ptr<APMEventRecord> APMMeasurementEngineServices::eventWithProto(const APMPBEvent& proto) const {
    return previous_->eventWithProto(proto);
}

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
    if (!APMMeasurement::hasSharedInstance()) return false;
    auto measurement = APMMeasurement::sharedInstance();
    return measurement && measurement->isEnabled();
}

std::shared_ptr<APMRemoteConfig> APMMeasurementEngineServices::remoteConfig() const {
    return APMMeasurement::remoteConfig();
}
