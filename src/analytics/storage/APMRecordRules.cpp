#include "analytics/storage/APMRecordRules.h"

#include <mutex>

#include "analytics/storage/APMEventRecord.h"
#include "runtime/Runtime.h"

namespace {

class NoEngineRules final : public APMRecordRules {
public:
    bool isValidInternalUserAttributeName(const std::string&, int*) const override { return true; }
    bool isValidInternalUserAttributeValue(const APMValue&, const std::string&, int*) const override { return true; }
    bool isValidInternalEventName(const std::string&, int*) const override { return true; }
    bool hasReservedPrefixes(const std::string&) const override { return false; }
    std::shared_ptr<APMEventRecord> eventWithOrigin(const std::string&, bool, const std::string&, double, double,
                                                    const APMParameters&) const override {
        return nullptr;
    }
    std::shared_ptr<APMEventRecord> eventWithProto(const APMPBEvent&) const override { return nullptr; }
};

struct RecordRulesSlot {
    std::mutex mutex;
    std::shared_ptr<APMRecordRules> rules;
};

}  // namespace

void APMRecordRules::install(std::shared_ptr<APMRecordRules> rules) {
    auto slot = rt::Runtime::current().shared<RecordRulesSlot>();
    std::lock_guard lock(slot->mutex);
    slot->rules = std::move(rules);
}

std::shared_ptr<APMRecordRules> APMRecordRules::current() {
    auto slot = rt::Runtime::current().shared<RecordRulesSlot>();
    std::lock_guard lock(slot->mutex);
    if (!slot->rules) slot->rules = std::make_shared<NoEngineRules>();
    return slot->rules;
}
