/*
 * Implements the string-keyed map value. A method call looks for a function stored in the map,
 * then for hasOwnProperty, then falls back to the base rule. Equality compares the maps property
 * by property, guarded against cycles and deep nesting. The mark and sweep hooks let the collector
 * trace the map's values and empty maps it did not reach.
 */
#include "analytics/script/APMPMapValue.h"

#include <cmath>

#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPOwnProperty.h"
#include "analytics/script/APMPUndefinedValue.h"

// A map converts to NaN when used as a number.
double APMPMapValue::doubleValueOrError(APMPErrorSlot&) const { return NAN; }

// Shared by maps and function objects: a function stored under the name, then
// "hasOwnProperty", then the base rule (answered by the caller).
APMPValueRef APMPApplyOwnProperty(const APMPPropertyMap& properties, const std::u16string& name,
                                  APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error, bool& handled) {
    handled = true;
    // A stored property takes precedence over the built-in, including one named "hasOwnProperty".
    // If that property is not a function, the call fails as an unknown method instead of falling
    // through.
    if (APMPRuntimeValue* property = properties.lookup(name)) {
        Ref<APMPFunctionValue> function(APMPAs<APMPFunctionValue>(property));
        if (!function) {
            APMPSetError(error, kAPMPErrorUnknownMethod);
            return APMPUndefined();
        }
        return function->invokeWithArguments(arguments, scope, error);
    }
    if (name == u"hasOwnProperty") {
        APMPValueList values;
        if (!APMPEvaluateStatements(arguments, scope, error, values)) return APMPUndefined();
        if (!APMPCheckArgumentCount(values.size(), 1, error)) return APMPUndefined();
        std::u16string key = values[0]->stringValueOrError(error);
        if (error) return APMPUndefined();
        return APMPBooleanValue::booleanValueWithBool(properties.hasName(key));
    }
    handled = false;
    return APMPUndefined();
}

APMPValueRef APMPMapValue::applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                                         APMPErrorSlot& error) {
    // Holds a reference to the map for the duration of the call, so it outlives the call even if
    // the called function drops every other reference to it.
    Ref<APMPMapValue> keepAlive(this);
    bool handled = false;
    APMPValueRef result = APMPApplyOwnProperty(_propertyMap, name, arguments, scope, error, handled);
    return handled ? result : applyBaseRule(name, error);
}

bool APMPMapValue::isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const {
    const auto* map = APMPAs<APMPMapValue>(&other);
    if (!map) return false;
    if (map == this) return true;
    if (map->_propertyMap.count() != _propertyMap.count()) return false;
    // A pair already under comparison is taken as equal, which ends the recursion through maps
    // that contain themselves. Otherwise the maps must have equal counts, and each own property
    // must equal the other map's property of the same name.
    if (!context.assumedEqual.insert({this, map}).second) return true;
    // Past the nesting limit, maps compare unequal rather than recursing further.
    if (context.depth >= kAPMPMaxNestingDepth) return false;
    ++context.depth;
    bool equal = true;
    _propertyMap.forEach([&](const std::u16string& name, const APMPValueRef& value) {
        // Once one property differs, the remaining properties are skipped.
        if (!equal) return;
        APMPRuntimeValue* theirs = map->_propertyMap.lookup(name);
        equal = theirs && value->isEqualTo(*theirs, context);
    });
    --context.depth;
    return equal;
}

void APMPMapValue::mark(APMPMarkStack& stack) {
    // A map already marked is not pushed again, so cycles end. Its values are pushed for the
    // collector to mark later instead of being marked here recursively.
    if (_mark) return;
    _mark = true;
    _propertyMap.forEachValue([&](APMPRuntimeValue* value) { stack.push(value); });
}

void APMPMapValue::sweep() {
    // A reached map only clears its mark for the next cycle. An unreached one empties its
    // properties and so releases the values it referred to.
    if (_mark) {
        _mark = false;
        return;
    }
    _propertyMap.clear();
}
