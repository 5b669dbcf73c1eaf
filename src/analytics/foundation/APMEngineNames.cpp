/*
 * Forwards install and current to APMInstalledAnswer. Before any tables are installed, the answer
 * is a NoEngineNames whose two maps stay empty.
 */
#include "analytics/foundation/APMEngineNames.h"

#include "analytics/foundation/APMInstalledAnswer.h"

namespace {

class NoEngineNames final : public APMEngineNames {
public:
    const std::map<std::string, std::string>& publicToInternalEventNames() const override { return events_; }
    const std::map<std::int64_t, std::string>& errorCodeNames() const override { return errors_; }

private:
    // Never filled, so both getters return empty maps for the object's whole lifetime.
    std::map<std::string, std::string> events_;
    std::map<std::int64_t, std::string> errors_;
};

using Installed = APMInstalledAnswer<APMEngineNames, NoEngineNames>;

}  // namespace

void APMEngineNames::install(std::shared_ptr<APMEngineNames> names) {
    Installed::install(std::move(names));
}

std::shared_ptr<APMEngineNames> APMEngineNames::current() {
    return Installed::current();
}
