/*
 * Handlers of the variable opcode family, plus the property read and write functions they share
 * with the statement runners. Handlers receive already evaluated arguments. Variable names must be
 * string values, whose name() reuses the cached hash and atom. Property access switches on the
 * object's kind: arrays take the key as it is, maps and functions key by name, strings answer
 * length and indexing by one unit, and other kinds read as undefined. A failure sets the error
 * slot and yields undefined.
 */
#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPVariableCommandEvaluator.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPNullValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPObjectManager.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

namespace {

// Returns null with the error set for any argument that is not a string.
const APMPStringValue* nameArgument(const APMPValueRef& value, APMPErrorSlot& error) {
    const auto* name = APMPAs<APMPStringValue>(value.get());
    if (!name) APMPSetError(error, kAPMPErrorArgumentKind);
    return name;
}

// A map's or a function's property name: a string key as it is, with its
// hash kept, anything else by its text.
template <class Use>
APMPValueRef withPropertyName(const APMPRuntimeValue& key, APMPErrorSlot& error, Use&& use) {
    // A string key reuses its cached hash; any other key becomes its text, so the number 1 names
    // "1".
    if (key.kind() == APMPValueKind::String) return use(static_cast<const APMPStringValue&>(key).name());
    const std::u16string name = key.stringValueOrError(error);
    if (error) return APMPUndefined();
    return use(APMPName(name));
}

}  // namespace

// Each argument is one name, declared as undefined in order. The loop stops at the first
// non-string, and names before it stay declared.
APMPValueRef APMPVariableOpcodes::declare(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    for (const APMPValueRef& argument : arguments) {
        const APMPStringValue* name = nameArgument(argument, error);
        if (!name) return APMPUndefined();
        scope.addValue(APMPUndefined(), name->name());
    }
    return APMPUndefined();
}

// Arguments alternate name and value, as ["a", 1, "b", 2].
APMPValueRef APMPVariableOpcodes::declareConstants(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const APMPStringValue* name = nameArgument(arguments[i], error);
        if (!name) return APMPUndefined();
        scope.addImmutableValue(arguments[i + 1], name->name());
    }
    return APMPUndefined();
}

// Only a variable already in scope can be assigned. The assigned value is the result, so an
// assignment can serve as an expression.
APMPValueRef APMPVariableOpcodes::assign(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    const APMPStringValue* name = nameArgument(arguments[0], error);
    if (!name) return APMPUndefined();
    if (!scope.assignExisting(arguments[1], name->name())) {
        APMPSetError(error, kAPMPErrorUndeclaredAssignment);
        return APMPUndefined();
    }
    return arguments[1];
}

APMPValueRef APMPVariableOpcodes::read(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    const APMPStringValue* name = nameArgument(arguments[0], error);
    if (!name) return APMPUndefined();
    return scope.valueForName(name->name());
}

APMPValueRef APMPVariableOpcodes::propertyRead(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    return APMPReadProperty(*arguments[0], *arguments[1], error);
}

APMPValueRef APMPVariableOpcodes::propertyWrite(APMPValueSpan arguments, APMPScope&, APMPErrorSlot& error) {
    return APMPWriteProperty(*arguments[0], *arguments[1], arguments[2], error);
}

APMPValueRef APMPVariableOpcodes::arrayLiteral(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    // The length limit is checked before the arguments are copied into a new list.
    if (arguments.size() > kAPMPMaxArrayLength) {
        APMPSetError(error, kAPMPErrorValueTooLarge);
        return APMPUndefined();
    }
    return APMPObjectManager::arrayValueWithArray(APMPValueList(arguments.begin(), arguments.end()), scope);
}

// Arguments alternate key and value. String keys keep their hash; other keys are stored under
// their text, and a failed conversion drops the whole map.
APMPValueRef APMPVariableOpcodes::mapLiteral(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    Ref<APMPMapValue> map = APMPObjectManager::mapValueWithScope(scope);
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        if (const auto* name = APMPAs<APMPStringValue>(arguments[i].get())) {
            map->setValue(arguments[i + 1], name->name());
            continue;
        }
        std::u16string key = arguments[i]->stringValueOrError(error);
        if (error) return APMPUndefined();
        map->setValue(arguments[i + 1], key);
    }
    return map;
}

// Null, arrays and maps all fall to "object".
APMPValueRef APMPVariableOpcodes::typeName(APMPValueSpan arguments, APMPScope&, APMPErrorSlot&) {
    switch (arguments[0]->kind()) {
        case APMPValueKind::Boolean: return APMPString(u"boolean");
        case APMPValueKind::Function: return APMPString(u"function");
        case APMPValueKind::Number: return APMPString(u"number");
        case APMPValueKind::String: return APMPString(u"string");
        case APMPValueKind::Undefined: return APMPString(u"undefined");
        default: return APMPString(u"object");
    }
}

APMPValueRef APMPVariableOpcodes::undefinedLiteral(APMPValueSpan, APMPScope&, APMPErrorSlot&) { return APMPUndefined(); }

APMPValueRef APMPVariableOpcodes::nullLiteral(APMPValueSpan, APMPScope&, APMPErrorSlot&) { return APMPNullValue::sharedInstance(); }

APMPValueRef APMPReadProperty(APMPRuntimeValue& object, const APMPRuntimeValue& key, APMPErrorSlot& error) {
    switch (object.kind()) {
        case APMPValueKind::Array: return static_cast<APMPArrayValue&>(object).valueForProperty(key, error);
        case APMPValueKind::Map:
            return withPropertyName(key, error, [&](APMPName name) {
                return static_cast<APMPMapValue&>(object).valueForProperty(name);
            });
        case APMPValueKind::Function:
            return withPropertyName(key, error, [&](APMPName name) {
                return static_cast<APMPFunctionValue&>(object).valueForProperty(name);
            });
        case APMPValueKind::String: {
            const std::u16string& text = static_cast<APMPStringValue&>(object).value();
            std::u16string name = key.stringValueOrError(error);
            if (error) return APMPUndefined();
            // "length" is matched on the key's text before indexing.
            if (name == u"length") return APMPNumber(static_cast<double>(text.size()));
            // Index keys may be numbers or numeric strings. On "abc", keys 2 and "2" give "c"; 3
            // and "1.5" give undefined.
            if (APMPIsNonNegativeInteger(key)) {
                const double index = key.doubleValueOrError(error);
                if (index < static_cast<double>(text.size())) {
                    // The result is one UTF-16 unit, which can be half of a surrogate pair.
                    return APMPString(std::u16string(1, text[static_cast<std::size_t>(index)]));
                }
            }
            return APMPUndefined();
        }
        // Reading from a number, boolean, undefined or null gives undefined without an error.
        default: return APMPUndefined();
    }
}

APMPValueRef APMPWriteProperty(APMPRuntimeValue& object, const APMPRuntimeValue& key, const APMPValueRef& value,
                               APMPErrorSlot& error) {
    switch (object.kind()) {
        case APMPValueKind::Undefined:
        // Writes to undefined and null are errors. Writes to numbers, booleans and strings fall to
        // default and do nothing, but still return the value.
        case APMPValueKind::Null: APMPSetError(error, kAPMPErrorPropertyWriteOnNothing); return APMPUndefined();
        case APMPValueKind::Array: static_cast<APMPArrayValue&>(object).setValue(value, key, error); break;
        case APMPValueKind::Map:
        case APMPValueKind::Function:
            // The lambda's return value is not used; the error check below catches a failed key
            // conversion.
            withPropertyName(key, error, [&](APMPName name) {
                if (object.kind() == APMPValueKind::Map) {
                    static_cast<APMPMapValue&>(object).setValue(value, name);
                } else {
                    static_cast<APMPFunctionValue&>(object).setValue(value, name);
                }
                return value;
            });
            if (error) return APMPUndefined();
            break;
        default: break;
    }
    // A successful or ignored write yields the written value.
    return value;
}

APMPVariableCommandEvaluator::APMPVariableCommandEvaluator()
    : APMPHandlerCommandEvaluator(APMPOpcodeFamily::Variable) {}
