/*
 * Builds errors of the SDK's domain, plus the out-error helpers that fill a caller's optional
 * error slot. The Check helpers turn a condition into a boolean answer and write an error only
 * when the condition fails. This lets a caller return a helper's result directly.
 */
#include "analytics/foundation/APMError.h"

APMError APMError::apm_errorWithCode(std::int64_t code, const std::string& description) {
    // An empty context makes debugDescription leave the UserInfo part out.
    return apm_errorWithCode(code, description, std::string());
}

APMError APMError::apm_errorWithCode(std::int64_t code, const std::string& description,
                                     const std::string& monitorContext) {
    APMError error;
    error.code = code;
    error.description = description;
    error.monitorContext = monitorContext;
    return error;
}

std::string APMError::debugDescription() const {
    // Code 5 with description "x" and context "c" prints: Error Domain=<domain> Code=5 "x"
    // UserInfo={APMMonitorContext=c}.
    std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code);
    if (!description.empty()) text += " \"" + description + "\"";
    if (!monitorContext.empty()) text += " UserInfo={" + std::string(kAPMMonitorContextKey) + "=" + monitorContext + "}";
    return text;
}

void APMSetError(APMError* outError, std::int64_t code, const std::string& description) {
    if (outError) *outError = APMError::apm_errorWithCode(code, description);
}

void APMSetErrorWithMonitorContext(APMError* outError, std::int64_t code, const std::string& description,
                                   const std::string& context) {
    if (outError) *outError = APMError::apm_errorWithCode(code, description, context);
}

bool APMCheckSuccess(bool ok, APMError* outError, std::int64_t code, const std::string& description) {
    if (!ok) APMSetError(outError, code, description);
    return ok;
}

// Only the null test counts; what the pointer refers to is never read.
bool APMCheckNotNULL(const void* pointer, APMError* outError, std::int64_t code, const std::string& description) {
    return APMCheckSuccess(pointer != nullptr, outError, code, description);
}

bool APMCheckNonZero(std::int64_t value, APMError* outError, std::int64_t code, const std::string& description) {
    return APMCheckSuccess(value != 0, outError, code, description);
}
