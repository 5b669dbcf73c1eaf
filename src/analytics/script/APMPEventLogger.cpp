/*
 * Implements logEvent. It evaluates the three arguments, checks their kinds, converts the
 * parameter map to a runtime dictionary and appends a created event to the shared context. If any
 * step fails, the context is left untouched and the call returns undefined with the error set.
 */
#include "analytics/script/APMPEventLogger.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPEventContext.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPRuntimeEntityConverter.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"

namespace {

// Whole milliseconds: truncated toward zero, NaN as 0, out-of-range values
// saturated to the 64-bit range.
double wholeTimestamp(double value) {
    // The bounds are compared while the value is still a double, because casting a double outside
    // the int64 range is undefined behaviour. For example, 1700.9 gives 1700, -2.9 gives -2, and
    // 1e20 gives int64 max as a double.
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (value <= -9223372036854775808.0) return static_cast<double>(std::numeric_limits<std::int64_t>::min());
    return static_cast<double>(static_cast<std::int64_t>(value));
}

}  // namespace

APMPEventLogger::APMPEventLogger(std::shared_ptr<APMPEventContext> eventContext)
    : APMPFunctionValue(u"logEvent"), _eventContext(std::move(eventContext)) {}

APMPValueRef APMPEventLogger::invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    APMPValueList values;
    if (!APMPEvaluateStatements(arguments, scope, error, values)) return APMPUndefined();
    if (!APMPCheckArgumentCount(values.size(), 3, error)) return APMPUndefined();
    const std::u16string name = values[0]->stringValueOrError(error);
    if (error) return APMPUndefined();
    const double timestamp = wholeTimestamp(values[1]->doubleValueOrError(error));
    if (error) return APMPUndefined();
    // Only a map is accepted as the third argument; any other kind, null included, is an
    // argument-kind error.
    const auto* map = APMPAs<APMPMapValue>(values[2].get());
    if (!map) {
        APMPSetError(error, kAPMPErrorArgumentKind);
        return APMPUndefined();
    }
    const rt::Value::Dictionary parameters = APMPRuntimeEntityConverter::dictionaryFromMapValue(*map, error);
    // A failed conversion of any map entry stops the call before the context sees the event.
    if (error) return APMPUndefined();
    _eventContext->logEventWithName(APMPUTF8FromUTF16(name), timestamp, parameters);
    return APMPUndefined();
}
