/*
 * Routes APMConfigurationHost's static install and current calls through APMInstalledAnswer,
 * paired with NoEngineHost, whose fixed answers are an "app" origin, consent status 0, no consent
 * names and no enabled measurement controller.
 */
#include "analytics/configuration/APMConfigurationHost.h"

#include "analytics/foundation/APMInstalledAnswer.h"

namespace {

// Every override returns a constant and ignores its argument, so nothing here depends on a running
// engine.
class NoEngineHost final : public APMConfigurationHost {
public:
    std::string origin() const override { return "app"; }
    std::int64_t appDataConsentStatus() const override { return 0; }
    std::optional<std::string> consentTypeName(std::int32_t) const override { return std::nullopt; }
    std::optional<std::string> consentStatusName(std::int32_t) const override { return std::nullopt; }
    bool measurementExistsAndIsEnabled() const override { return false; }
};

using Installed = APMInstalledAnswer<APMConfigurationHost, NoEngineHost>;

}  // namespace

void APMConfigurationHost::install(std::shared_ptr<APMConfigurationHost> host) {
    Installed::install(std::move(host));
}

std::shared_ptr<APMConfigurationHost> APMConfigurationHost::current() {
    return Installed::current();
}
