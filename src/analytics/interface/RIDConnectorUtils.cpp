/*
 * Rules for what other SDKs may log, set, read and hear. Fixed name sets live in function-local
 * statics that are built once on first use, plus two regex patterns. Every check returns true to
 * allow.
 */
#include "analytics/interface/RIDConnectorUtils.h"

#include <array>
#include <regex>

namespace {

// The last-lifetime-value and conversion-count properties the SDK keeps for
// itself, by pattern.
const std::array<std::regex, 2>& blocklistedUserPropertyPatterns() {
    // Both patterns are anchored with ^ and $, so regex_search must match the whole name:
    // "_ltv_USD" and "_cc3" are blocked, while "_ltv_usd", "_cc6" and "_cc12" are allowed.
    static const std::array<std::regex, 2> patterns{std::regex("^_ltv_[A-Z]{3}$"), std::regex("^_cc[1-5]{1}$")};
    return patterns;
}

// "_ln" may be set only by these origins.
bool mayLogLastNotification(const std::string& origin) { return origin == "rcm" || origin == "riam"; }

}  // namespace

const std::set<std::string>& RIDConnectorUtils::allowedListenerOrigins() {
    static const std::set<std::string> origins{"riam", "crash", "crx"};
    return origins;
}

const std::set<std::string>& RIDConnectorUtils::blocklistedOrigins() {
    static const std::set<std::string> origins{"auto", "app", "am"};
    return origins;
}

const std::set<std::string>& RIDConnectorUtils::blocklistedEventNames() {
    static const std::set<std::string> names{"_e", "_f", "_iap", "_s", "_au"};
    return names;
}

const std::set<std::string>& RIDConnectorUtils::blocklistedParameters() {
    static const std::set<std::string> names{"_r", "_dbg"};
    return names;
}

const std::set<std::string>& RIDConnectorUtils::blocklistedUserProperties() {
    static const std::set<std::string> names{"_fot", "_ln", "_id", "_fi", "_lte", "_sid", "_sno"};
    return names;
}

const std::set<std::string>& RIDConnectorUtils::hiddenEventNames() {
    static const std::set<std::string> names{"_xa",       "_xu",          "_aq",           "_aa",       "_ai",
                                             "_ac",       "campaign_details", "_iapx",      "_ug",       "_exp_set",
                                             "_exp_clear", "_exp_activate", "_exp_timeout", "_exp_expire"};
    return names;
}

// Any origin outside the set passes; e.g. "crx" is allowed and "app" is refused.
bool RIDConnectorUtils::isOriginAllowed(const std::string& origin) { return !blocklistedOrigins().contains(origin); }

bool RIDConnectorUtils::isAppOrigin(const std::string& origin) {
    // Matches "app" itself or any name beginning "app+"; "apple" does not match.
    return origin == "app" || origin.starts_with("app+");
}

bool RIDConnectorUtils::isListenerOriginAllowed(const std::string& origin) {
    return allowedListenerOrigins().contains(origin);
}

bool RIDConnectorUtils::isEventNameAllowedForListeners(const std::string& name) {
    return !hiddenEventNames().contains(name);
}

bool RIDConnectorUtils::shouldLogEventWithName(const std::string& name, const rt::Value::Dictionary& parameters) {
    if (name.empty() || blocklistedEventNames().contains(name)) return false;
    // A single blocklisted key refuses the whole event, not just that parameter.
    for (const auto& key : blocklistedParameters()) {
        if (parameters.contains(key)) return false;
    }
    return true;
}

bool RIDConnectorUtils::isUserPropertyAllowed(const std::string& name, const std::string& origin) {
    if (name.empty()) return false;
    // "_ln" is checked before the blocklist, which also lists it, so "rcm" and "riam" can set it
    // while every other origin cannot.
    if (name == "_ln") return mayLogLastNotification(origin);
    if (blocklistedUserProperties().contains(name)) return false;
    for (const auto& pattern : blocklistedUserPropertyPatterns()) {
        if (std::regex_search(name, pattern)) return false;
    }
    return true;
}

bool RIDConnectorUtils::isUserPropertyAllowedForQuery(const std::string& name) {
    if (name.empty()) return false;
    // "_fot" is the only underscore name let through; e.g. "_ln" stays hidden and "score" is
    // shown.
    if (name == "_fot") return true;
    return !name.starts_with("_");
}
