/*
 * Backs the event object a callback receives. A method call on it is looked up in a fixed table of
 * native handlers that read or change the shared context's output event. Names not in the table
 * fall back to ordinary map methods. Each handler gets already evaluated arguments, checks their
 * count first and converts between script values and event parameter values through the entity
 * converter. Edits go straight into the output event, so any later read through the same context
 * sees them.
 */
#include "analytics/script/APMPEventNativeFunctions.h"

#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPEventContext.h"
#include "analytics/script/APMPNormalizeParameterValue.h"
#include "analytics/script/APMPNullValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPRuntimeEntityConverter.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"

namespace {

APMPValueRef getEventName(const APMPValueList& arguments, APMPScope&, APMPEventContext& context,
                          APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 0, error)) return APMPUndefined();
    return APMPString(APMPUTF16FromUTF8(context.outputEvent().name()));
}

APMPValueRef getParamValue(const APMPValueList& arguments, APMPScope& scope, APMPEventContext& context,
                           APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    const std::u16string name = arguments[0]->stringValueOrError(error);
    if (error) return APMPUndefined();
    const rt::Value* value = context.outputEvent().parameterForName(APMPUTF8FromUTF16(name));
    // A missing parameter reads as null; undefined comes back only together with an error.
    if (!value) return APMPNullValue::sharedInstance();
    return APMPRuntimeEntityConverter::runtimeValueFromNSObject(*value, scope, error);
}

APMPValueRef getParams(const APMPValueList& arguments, APMPScope& scope, APMPEventContext& context,
                       APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 0, error)) return APMPUndefined();
    // The whole parameter dictionary is wrapped as one runtime value and converted in a single
    // call.
    return APMPRuntimeEntityConverter::runtimeValueFromNSObject(rt::Value(context.outputEvent().parameters()), scope,
                                                                error);
}

APMPValueRef getTimestamp(const APMPValueList& arguments, APMPScope&, APMPEventContext& context,
                          APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 0, error)) return APMPUndefined();
    return APMPNumber(context.outputEvent().timestamp());
}

APMPValueRef setEventName(const APMPValueList& arguments, APMPScope&, APMPEventContext& context,
                          APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    const APMPValueKind kind = arguments[0]->kind();
    // Undefined and null are refused outright instead of being turned into a string name.
    if (kind == APMPValueKind::Undefined || kind == APMPValueKind::Null) {
        APMPSetError(error, kAPMPErrorArgumentKind);
        return APMPUndefined();
    }
    std::u16string name = arguments[0]->stringValueOrError(error);
    if (error) return APMPUndefined();
    context.outputEvent().setName(APMPUTF8FromUTF16(name));
    // Returns the name as the script passed it, not read back from the event.
    return APMPString(std::move(name));
}

APMPValueRef setParamValue(const APMPValueList& arguments, APMPScope&, APMPEventContext& context,
                           APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const std::string name = APMPUTF8FromUTF16(arguments[0]->stringValueOrError(error));
    if (error) return APMPUndefined();
    // The value is converted before the output event is touched, so a failed conversion leaves the
    // parameter as it was.
    rt::Value value = APMPRuntimeEntityConverter::objectFromRuntimeValue(*arguments[1], error);
    if (error) return APMPUndefined();
    APMPEvent& event = context.outputEvent();
    // Null removes the parameter; anything else follows the value already there.
    if (!value.isNull()) value = APMPNormalizeParameterValue(name, event.parameterForName(name), value);
    event.setParameter(std::move(value), name);
    // Returns the script argument itself, not the normalized value that was stored.
    return arguments[1];
}

}  // namespace

APMPEventNativeFunctions::APMPEventNativeFunctions(std::shared_ptr<APMPEventContext> eventContext)
    : _eventContext(std::move(eventContext)) {}

const std::unordered_map<std::u16string, APMPEventNativeFunctions::NativeFunction>&
APMPEventNativeFunctions::handlers() {
    // Built once on first use and never freed, so the table stays valid through static destruction
    // at exit.
    static const auto* table = new std::unordered_map<std::u16string, NativeFunction>{
        {u"getEventName", getEventName}, {u"getParamValue", getParamValue}, {u"getParams", getParams},
        {u"getTimestamp", getTimestamp}, {u"setEventName", setEventName},   {u"setParamValue", setParamValue},
    };
    return *table;
}

APMPValueRef APMPEventNativeFunctions::applyWithName(const std::u16string& name, APMPValueSpan arguments,
                                                     APMPScope& scope, APMPErrorSlot& error) {
    const auto handler = handlers().find(name);
    // Arguments are evaluated only for names in the table; other names hand the unevaluated
    // argument statements to the map.
    if (handler == handlers().end()) return APMPMapValue::applyWithName(name, arguments, scope, error);
    // Holds this object and the context for the whole call, because evaluating arguments runs
    // script code that may drop every other reference to either.
    Ref<APMPEventNativeFunctions> keepAlive(this);
    std::shared_ptr<APMPEventContext> context = _eventContext;
    APMPValueList values;
    if (!APMPEvaluateStatements(arguments, scope, error, values)) return APMPUndefined();
    APMPValueRef result = handler->second(values, scope, *context, error);
    // When a handler set the error, its result is replaced by undefined.
    return error ? APMPUndefined() : result;
}
