/*
 * Implements log. It evaluates all arguments, reads the level, message and context strings from
 * them by position, and hands them to the logger delegate together with the silent and monitored
 * flags fixed at construction.
 */
#include "analytics/script/APMPFunctionLog.h"

#include <cmath>
#include <limits>

#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"

namespace {

constexpr std::int64_t kDefaultScriptLevel = 4;
// Context values after the third are still evaluated but are dropped.
constexpr std::size_t kMaxContextArguments = 3;

// Truncation toward zero, saturating instead of overflowing.
std::int64_t toInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace

APMPFunctionLog::APMPFunctionLog(std::shared_ptr<APMPLoggerDelegate> logger, bool silent, bool monitored)
    : APMPFunctionValue(u"log"), _silent(silent), _monitored(monitored), _logger(std::move(logger)) {}

APMPValueRef APMPFunctionLog::invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    // Zero arguments is an error, checked before any argument is evaluated.
    if (!APMPCheckMinimumArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    APMPValueList values;
    if (!APMPEvaluateStatements(arguments, scope, error, values)) return APMPUndefined();
    std::int64_t level = kDefaultScriptLevel;
    std::u16string message;
    std::vector<std::string> context;
    // One argument is the message. With two or more, the first is the level; for example, log(2,
    // "x", a, b, c, d) logs "x" at level 2 with context a, b, c.
    if (values.size() == 1) {
        message = values[0]->stringValueOrError(error);
    } else {
        level = toInt64(values[0]->doubleValueOrError(error));
        message = values[1]->stringValueOrError(error);
        for (std::size_t i = 2; i < values.size() && i < 2 + kMaxContextArguments; ++i) {
            context.push_back(APMPUTF8FromUTF16(values[i]->stringValueOrError(error)));
        }
    }
    // Conversions keep running after one fails; the error is checked once here, so nothing is
    // logged if any conversion failed.
    if (error) return APMPUndefined();
    if (_logger) _logger->logWithLevel(level, APMPUTF8FromUTF16(message), context, _silent, _monitored);
    return APMPUndefined();
}
