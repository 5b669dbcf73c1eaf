#pragma once

#include "runtime/Runtime.h"

// The user's switches for what the program reports about its use, kept in
// the settings as booleans; absent (or not a boolean) means on.
namespace app {

// false: the analytics SDK starts with collection deactivated, so no event
// is stored or uploaded and nothing in the run turns it on.
inline constexpr const char* kAnalyticsCollectionEnabledKey = "AnalyticsCollectionEnabled";
// false: the glasses' usage counters are neither read nor reported to the
// maker's service.
inline constexpr const char* kGlassesUsageReportsEnabledKey = "GlassesUsageReportsEnabled";

inline bool dataCollectionSwitch(const char* key) {
    return rt::Runtime::current().standardUserDefaults().boolean(key).value_or(true);
}

}  // namespace app
