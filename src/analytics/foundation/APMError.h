#pragma once

#include <cstdint>
#include <string>

// The one error domain of the measurement SDK. Callers hand an error slot
// (a pointer, null when they do not care) to an operation; the operation
// answers NO or nothing and fills the slot with an error of this domain.
inline constexpr const char* kAPMErrorDomain = "com.rureri.analytics.measurement";
inline constexpr const char* kAPMMonitorContextKey = "APMMonitorContext";

struct APMError {
    std::string domain = kAPMErrorDomain;
    std::int64_t code = 0;
    // The localized description; empty when none was given.
    std::string description;
    // The text kept under "APMMonitorContext"; empty when none was given.
    std::string monitorContext;

    static APMError apm_errorWithCode(std::int64_t code, const std::string& description);
    static APMError apm_errorWithCode(std::int64_t code, const std::string& description,
                                      const std::string& monitorContext);

    const std::string& localizedDescription() const { return description; }
    // The text a log line shows for the error.
    std::string debugDescription() const;
};

// The out-error helpers. Each leaves the slot untouched on success and
// accepts a null slot, in which case it only answers.
void APMSetError(APMError* outError, std::int64_t code, const std::string& description);
void APMSetErrorWithMonitorContext(APMError* outError, std::int64_t code, const std::string& description,
                                   const std::string& context);
bool APMCheckSuccess(bool ok, APMError* outError, std::int64_t code, const std::string& description);
template <class T>
bool APMCheckNotNil(const T& object, APMError* outError, std::int64_t code, const std::string& description) {
    return APMCheckSuccess(static_cast<bool>(object), outError, code, description);
}
bool APMCheckNotNULL(const void* pointer, APMError* outError, std::int64_t code, const std::string& description);
bool APMCheckNonZero(std::int64_t value, APMError* outError, std::int64_t code, const std::string& description);
