#pragma once

#include <optional>
#include <string>

// The script runtime's error domain. Codes 2 to 18 are what programs and the
// editing host rely on; 19 and 20 are the runtime's own guards against
// programs that would otherwise exhaust the native stack or the memory.
inline constexpr const char* kAPMPRuntimeErrorDomain = "APMPRuntimeErrorDomain";

enum APMPErrorCode : int {
    kAPMPErrorUndeclaredAssignment = 2,
    kAPMPErrorNoBooleanValue = 3,
    kAPMPErrorNoNumberValue = 4,
    kAPMPErrorNoStringValue = 5,
    kAPMPErrorPropertyWriteOnNothing = 6,
    kAPMPErrorMethodCallOnNothing = 7,
    kAPMPErrorReduceOfEmptyArray = 8,
    kAPMPErrorArgumentCount = 9,
    kAPMPErrorArgumentKind = 10,
    kAPMPErrorInvalidArrayLength = 11,
    kAPMPErrorUnknownEntityKind = 12,
    kAPMPErrorUnconvertibleHostObject = 13,
    kAPMPErrorStatementWithoutOpcode = 14,
    kAPMPErrorModuleCreationFailed = 15,
    kAPMPErrorNotIterable = 16,
    kAPMPErrorUnknownMethod = 17,
    kAPMPErrorInstructionLimit = 18,
    // Statements, calls or values nested deeper than the runtime allows, or a
    // value that contains itself where it has to be copied out.
    kAPMPErrorNestingTooDeep = 19,
    // An array, index or text larger than the runtime allows.
    kAPMPErrorValueTooLarge = 20,
};

struct APMPError {
    std::string domain = kAPMPRuntimeErrorDomain;
    int code = 0;
};

// The out-parameter every fallible operation takes. Once it holds an error,
// every later evaluation does nothing, so the first error is the one reported.
using APMPErrorSlot = std::optional<APMPError>;

inline void APMPSetError(APMPErrorSlot& slot, int code) {
    if (!slot) slot = APMPError{kAPMPRuntimeErrorDomain, code};
}
