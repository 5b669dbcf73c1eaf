#pragma once

#include <memory>

#include "analytics/engine/APMEngineServices.h"

// The engine's answers to what the layers below it ask of it: the shared
// controller's state and remote settings, the SDK's origin and the app's
// data-consent status, the consent names, the validator and the name
// tables. Installed once per runtime when the engine starts.
class APMMeasurementEngineServices final : public APMEngineServices {
public:
    // Installs the engine's services unless they are installed already.
    static void installIfNeeded();

    const std::map<std::string, std::string>& publicToInternalEventNames() const override;
    const std::map<std::int64_t, std::string>& errorCodeNames() const override;
    bool isValidInternalUserAttributeName(const std::string& name, int* failureCode) const override;
    bool isValidInternalUserAttributeValue(const APMValue& value, const std::string& name,
                                           int* failureCode) const override;
    bool isValidInternalEventName(const std::string& name, int* failureCode) const override;
    bool hasReservedPrefixes(const std::string& name) const override;
    std::string origin() const override;
    std::int64_t appDataConsentStatus() const override;
    std::optional<std::string> consentTypeName(std::int32_t type) const override;
    std::optional<std::string> consentStatusName(std::int32_t status) const override;
    bool measurementExistsAndIsEnabled() const override;
    std::shared_ptr<APMRemoteConfig> remoteConfig() const override;
};
