/*
 * Implements registerCallback. It evaluates its argument expressions in the caller's scope and
 * checks that a callback and an options map were given. It then reads the rule type and an
 * optional priority, and passes them to the handler it points to weakly. Every path answers
 * undefined; failures are reported only through the error slot.
 */
#include "analytics/script/APMPRegisterCallbackNativeFunctionValue.h"

#include "analytics/script/APMPEditingCallbackHandler.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPEventEditingError.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

APMPRegisterCallbackNativeFunctionValue::APMPRegisterCallbackNativeFunctionValue(
    APMPEditingCallbackHandler* callbackHandler)
    : APMPFunctionValue(u"registerCallback"), _callbackHandler(callbackHandler) {}

APMPValueRef APMPRegisterCallbackNativeFunctionValue::invokeWithArguments(APMPValueSpan arguments, APMPScope& scope,
                                                                          APMPErrorSlot& error) {
    APMPValueList values;
    if (!APMPEvaluateStatements(arguments, scope, error, values)) return APMPUndefined();
    // The count is checked after evaluation; the first value is evaluated but not otherwise used.
    if (!APMPCheckArgumentCount(values.size(), 3, error)) return APMPUndefined();
    Ref<APMPFunctionValue> callback(APMPAs<APMPFunctionValue>(values[1].get()));
    const auto* options = APMPAs<APMPMapValue>(values[2].get());
    // A second argument that is not a function, or a third that is not a map, gives the
    // argument-kind error.
    if (!callback || !options) {
        APMPSetError(error, kAPMPErrorArgumentKind);
        return APMPUndefined();
    }
    if (!options->hasProperty(u"type")) {
        APMPSetEventEditingError(error, kAPMPEventEditingErrorMissingRuleType);
        return APMPUndefined();
    }
    const std::u16string ruleType = options->valueForProperty(u"type")->stringValueOrError(error);
    if (error) return APMPUndefined();
    std::int32_t priority = APMPEditingCallbackHandler::kDefaultPriority;
    if (options->hasProperty(u"priority")) {
        const double given = options->valueForProperty(u"priority")->doubleValueOrError(error);
        if (error) return APMPUndefined();
        // A given priority arrives as a double and is narrowed with APMPToInt32.
        priority = APMPToInt32(given);
    }
    auto* handler = static_cast<APMPEditingCallbackHandler*>(_callbackHandler.get());
    // When the handler is gone, nothing is registered and no error is set. Any error from
    // registration stays in the slot.
    if (handler) handler->registerWithPriority(priority, std::move(callback), ruleType, error);
    return APMPUndefined();
}
