#include "analytics/engine/APMEngineServices.h"

#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/foundation/APMInstalledAnswer.h"

namespace {

// Answers as the stand-ins of the layers below do.
class NoEngine final : public APMEngineServices {
public:
    const std::map<std::string, std::string>& publicToInternalEventNames() const override { return events_; }
    const std::map<std::int64_t, std::string>& errorCodeNames() const override { return errors_; }
    bool isValidInternalUserAttributeName(const std::string&, int*) const override { return true; }
    bool isValidInternalUserAttributeValue(const APMValue&, const std::string&, int*) const override { return true; }
    bool isValidInternalEventName(const std::string&, int*) const override { return true; }
    bool hasReservedPrefixes(const std::string&) const override { return false; }
    std::string origin() const override { return "app"; }
    std::int64_t appDataConsentStatus() const override { return 0; }
    std::optional<std::string> consentTypeName(std::int32_t) const override { return std::nullopt; }
    std::optional<std::string> consentStatusName(std::int32_t) const override { return std::nullopt; }
    bool measurementExistsAndIsEnabled() const override { return false; }
    std::shared_ptr<APMRemoteConfig> remoteConfig() const override { return APMRemoteConfig::defaultInstance(); }

private:
    std::map<std::string, std::string> events_;
    std::map<std::int64_t, std::string> errors_;
};

using Installed = APMInstalledAnswer<APMEngineServices, NoEngine>;

}  // namespace

// Each layer's install receives a copy of the pointer; the pointer is moved only into the last
// slot, after every copy has been made.
void APMEngineServices::install(std::shared_ptr<APMEngineServices> services) {
    // The layers below read their own slots: they answer with these
    // services too (or, for none, with their stand-ins).
    APMEngineNames::install(services);
    APMRecordRules::install(services);
    APMConfigurationHost::install(services);
    Installed::install(std::move(services));
}

std::shared_ptr<APMEngineServices> APMEngineServices::current() {
    return Installed::current();
}
