/*
 * Stores the rules the engine installs and hands them to callers, falling back to a rule set that
 * accepts every name and value and reserves no prefix.
 */
#include "analytics/storage/APMRecordRules.h"

#include "analytics/foundation/APMInstalledAnswer.h"

namespace {

// Answered by current until rules are installed; every check passes and the failure codes are left
// untouched.
class NoEngineRules final : public APMRecordRules {
public:
    bool isValidInternalUserAttributeName(const std::string&, int*) const override { return true; }
    bool isValidInternalUserAttributeValue(const APMValue&, const std::string&, int*) const override { return true; }
    bool isValidInternalEventName(const std::string&, int*) const override { return true; }
    bool hasReservedPrefixes(const std::string&) const override { return false; }
};

using Installed = APMInstalledAnswer<APMRecordRules, NoEngineRules>;

}  // namespace

void APMRecordRules::install(std::shared_ptr<APMRecordRules> rules) {
    Installed::install(std::move(rules));
}

std::shared_ptr<APMRecordRules> APMRecordRules::current() {
    return Installed::current();
}
