#include "analytics/foundation/APMEngineNames.h"

#include <mutex>

#include "runtime/Runtime.h"

namespace {

class NoEngineNames final : public APMEngineNames {
public:
    const std::map<std::string, std::string>& publicToInternalEventNames() const override { return events_; }
    const std::map<std::int64_t, std::string>& errorCodeNames() const override { return errors_; }

private:
    std::map<std::string, std::string> events_;
    std::map<std::int64_t, std::string> errors_;
};

struct EngineNamesSlot {
    std::mutex mutex;
    std::shared_ptr<APMEngineNames> names;
};

}  // namespace

void APMEngineNames::install(std::shared_ptr<APMEngineNames> names) {
    auto slot = rt::Runtime::current().shared<EngineNamesSlot>();
    std::lock_guard lock(slot->mutex);
    slot->names = std::move(names);
}

std::shared_ptr<APMEngineNames> APMEngineNames::current() {
    auto slot = rt::Runtime::current().shared<EngineNamesSlot>();
    std::lock_guard lock(slot->mutex);
    if (!slot->names) slot->names = std::make_shared<NoEngineNames>();
    return slot->names;
}
