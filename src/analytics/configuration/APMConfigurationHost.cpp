#include "analytics/configuration/APMConfigurationHost.h"

#include <mutex>

#include "runtime/Runtime.h"

namespace {

class NoEngineHost final : public APMConfigurationHost {
public:
    std::string origin() const override { return "app"; }
    std::int64_t appDataConsentStatus() const override { return 0; }
    std::optional<std::string> consentTypeName(std::int32_t) const override { return std::nullopt; }
    std::optional<std::string> consentStatusName(std::int32_t) const override { return std::nullopt; }
    bool measurementExistsAndIsEnabled() const override { return false; }
};

struct ConfigurationHostSlot {
    std::mutex mutex;
    std::shared_ptr<APMConfigurationHost> host;
};

}  // namespace

void APMConfigurationHost::install(std::shared_ptr<APMConfigurationHost> host) {
    auto slot = rt::Runtime::current().shared<ConfigurationHostSlot>();
    std::lock_guard lock(slot->mutex);
    slot->host = std::move(host);
}

std::shared_ptr<APMConfigurationHost> APMConfigurationHost::current() {
    auto slot = rt::Runtime::current().shared<ConfigurationHostSlot>();
    std::lock_guard lock(slot->mutex);
    if (!slot->host) slot->host = std::make_shared<NoEngineHost>();
    return slot->host;
}
