/*
 * Checks the static rules of RIDConnectorUtils through tables of cases, each run under
 * SCOPED_TRACE. The rules cover which origins may log, count as the app or listen; which event
 * names and parameters other SDKs may log; which events listeners never see; and which user
 * properties may be set or shown by a query. Each row pairs one input with its expected answers,
 * so a rule change shows up as the named failing case.
 */
#include "analytics/interface/RIDConnectorUtils.h"

#include <gtest/gtest.h>

namespace {

struct OriginCase {
    const char* origin;
    bool allowed;     // may log and set user properties
    bool app;         // its events go to every listener
    bool listener;    // may listen
};

TEST(RIDConnectorUtils, OriginRules) {
    // Matching is exact and case-sensitive. "app" is an app origin but not allowed. "app+rtm" and
    // "app+" are both allowed and app origins. "apps", "ap" and "APP" are allowed but are not app
    // origins. Only "riam", "crash" and "crx" may listen.
    const OriginCase cases[] = {
        {"app", false, true, false},     {"auto", false, false, false},  {"am", false, false, false},
        {"app+rtm", true, true, false},  {"app+", true, true, false},     {"apps", true, false, false},
        {"ap", true, false, false},      {"rcm", true, false, false},    {"riam", true, false, true},
        {"crash", true, false, true},    {"crx", true, false, true},     {"rdl", true, false, false},
        {"", true, false, false},        {"APP", true, false, false},    {"fa", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(RIDConnectorUtils::isOriginAllowed(c.origin), c.allowed);
        EXPECT_EQ(RIDConnectorUtils::isAppOrigin(c.origin), c.app);
        EXPECT_EQ(RIDConnectorUtils::isListenerOriginAllowed(c.origin), c.listener);
    }
}

TEST(RIDConnectorUtils, EventsAndParametersThatOtherSDKsMayLog) {
    struct Case {
        const char* name;
        rt::Value::Dictionary parameters;
        bool logged;
    };
    // Empty names and "_e", "_f", "_iap", "_s" and "_au" are refused. "_ae" is refused when it
    // carries "_r" or "_dbg", but not when it carries "_rr" or an unprefixed "dbg".
    const Case cases[] = {
        {"_cmp", {}, true},
        {"my_event", {{"value", 1}}, true},
        {"", {}, false},
        {"_e", {}, false},
        {"_f", {}, false},
        {"_iap", {}, false},
        {"_s", {}, false},
        {"_au", {}, false},
        {"_ae", {{"_r", 1}}, false},
        {"_ae", {{"_dbg", 1}}, false},
        {"_ae", {{"_rr", 1}, {"dbg", 1}}, true},
        {"_ee", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RIDConnectorUtils::shouldLogEventWithName(c.name, c.parameters), c.logged);
    }
}

TEST(RIDConnectorUtils, HiddenEventsNeverReachListeners) {
    for (const auto& name : RIDConnectorUtils::hiddenEventNames())
        EXPECT_FALSE(RIDConnectorUtils::isEventNameAllowedForListeners(name)) << name;
    // The hidden list is pinned at 14 names. "_e" stays visible to listeners even though other
    // SDKs may not log it.
    EXPECT_EQ(RIDConnectorUtils::hiddenEventNames().size(), 14u);
    for (const char* name : {"_cmp", "_e", "purchase", "campaign", "_exp"})
        EXPECT_TRUE(RIDConnectorUtils::isEventNameAllowedForListeners(name)) << name;
}

TEST(RIDConnectorUtils, UserPropertiesOtherSDKsMaySet) {
    struct Case {
        const char* name;
        const char* origin;
        bool allowed;
    };
    // "_ln" is accepted from "rcm" and "riam" but refused from "crash" and "fcm". "_ltv_" plus
    // three uppercase letters is refused, while the lowercase, four-letter, two-letter and
    // prefixed forms pass. "_cc1" and "_cc5" are refused, while "_cc0", "_cc6" and "_cc12" pass.
    const Case cases[] = {
        {"", "rcm", false},
        {"_ln", "rcm", true},        {"_ln", "riam", true},       {"_ln", "crash", false},  {"_ln", "fcm", false},
        {"_fot", "rcm", false},      {"_id", "riam", false},      {"_fi", "rcm", false},    {"_lte", "rcm", false},
        {"_sid", "rcm", false},      {"_sno", "rcm", false},
        {"_ltv_USD", "rcm", false},  {"_ltv_EUR", "riam", false}, {"_ltv_usd", "rcm", true}, {"_ltv_USDX", "rcm", true},
        {"_ltv_US", "rcm", true},    {"x_ltv_USD", "rcm", true},
        {"_cc1", "rcm", false},      {"_cc5", "rcm", false},      {"_cc6", "rcm", true},    {"_cc0", "rcm", true},
        {"_cc12", "rcm", true},
        {"_exp_1", "rcm", true},     {"favourite", "crash", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " by " + c.origin);
        EXPECT_EQ(RIDConnectorUtils::isUserPropertyAllowed(c.name, c.origin), c.allowed);
    }
}

TEST(RIDConnectorUtils, UserPropertiesAQueryShows) {
    struct Case {
        const char* name;
        bool shown;
    };
    // The empty name and a bare "_" are hidden, as are "_id" and "_ln". "_fot" is shown, and so
    // are ordinary names whatever their case.
    const Case cases[] = {{"", false},     {"_fot", true}, {"_id", false}, {"_ln", false},
                          {"level", true}, {"Level_", true}, {"_", false}};
    for (const auto& c : cases) EXPECT_EQ(RIDConnectorUtils::isUserPropertyAllowedForQuery(c.name), c.shown) << c.name;
}

}  // namespace
