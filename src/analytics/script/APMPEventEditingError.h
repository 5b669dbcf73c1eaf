#pragma once

#include "analytics/script/APMPError.h"

// The event-editing host's own error domain, beside the script runtime's.
inline constexpr const char* kAPMPEventEditingErrorDomain = "APMPEventEditingErrorDomain";

enum APMPEventEditingErrorCode : int {
    kAPMPEventEditingErrorMissingRuleType = 2,      // options map without "type"
    kAPMPEventEditingErrorUnknownRuleType = 3,      // type other than "create" or "edit"
    kAPMPEventEditingErrorTooManyCallbacks = 4,     // more than 1000 callbacks
    kAPMPEventEditingErrorControlValueResult = 5,   // a program's result is a break, continue or return
    kAPMPEventEditingErrorRuleIsNotAMap = 6,        // a rule entity does not evaluate to a map
    kAPMPEventEditingErrorRuleIsNotAFunction = 7,   // a rule name not bound to a function
};

inline void APMPSetEventEditingError(APMPErrorSlot& slot, int code) {
    if (!slot) slot = APMPError{kAPMPEventEditingErrorDomain, code};
}
