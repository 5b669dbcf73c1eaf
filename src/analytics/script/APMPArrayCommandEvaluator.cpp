/*
 * Implements the native array methods a script can call: callback iteration, searching, joining,
 * stack and queue operations, reduction, slicing, sorting and splicing. Each one is a free handler
 * that takes the receiver array, the already evaluated arguments, the calling scope and an error
 * slot. The constructor fills a table from method name to handler, sharedInstance builds one
 * evaluator on first use, and evaluateCommand passes that table to APMPCallMethod. A handler
 * reports failure by setting the error slot and returning undefined. Storage changes and the
 * length cap are left to APMPArrayValue.
 */
#include "analytics/script/APMPArrayCommandEvaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPObjectManager.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

namespace {

using Arguments = APMPValueList;

// Converts the argument to a number and then applies APMPToInteger. A conversion error only sets
// the slot, so the caller must check the slot before it trusts the result.
double integerArgument(const APMPValueRef& argument, APMPErrorSlot& error) {
    return APMPToInteger(argument->doubleValueOrError(error));
}

// A truncated double as a 64-bit integer; out-of-range values saturate.
std::int64_t toInt64(double value) {
    // A NaN input gives 0. Each bound is compared against the double nearest the int64 limit, so
    // 1e19 yields INT64_MAX instead of reaching an out-of-range cast.
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// push and unshift report the new length to the script as a number.
APMPValueRef countResult(std::size_t count) { return APMPNumber(static_cast<double>(count)); }

// A non-function argument sets the argument-kind error and yields an empty reference. Callers test
// that reference rather than the slot.
Ref<APMPFunctionValue> callbackArgument(const APMPValueRef& argument, APMPErrorSlot& error) {
    Ref<APMPFunctionValue> function(APMPAs<APMPFunctionValue>(argument.get()));
    if (!function) APMPSetError(error, kAPMPErrorArgumentKind);
    return function;
}

// The element at an index the array reports present.
APMPValueRef presentElement(const APMPArrayValue& array, std::size_t index) { return array.slots()[index]; }

// Selects which of the five callback methods iterate runs and how it uses each callback result.
enum class Iteration { Every, Filter, ForEach, Map, Some };

// every, filter, forEach, map and some: the count is taken once; absent
// indices (holes, or past a count that shrank) are skipped; the callback gets
// the element, its index and the array.
APMPValueRef iterate(Iteration kind, APMPArrayValue& array, const Arguments& arguments, APMPScope& scope,
                     APMPErrorSlot& error) {
    // The argument count is checked against one, the callback.
    if (!APMPCheckArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    Ref<APMPFunctionValue> callback = callbackArgument(arguments[0], error);
    if (!callback) return APMPUndefined();
    // The count is taken once, so elements the callback appends are never visited. If the callback
    // shortens the array, the hasProperty test below skips indices that no longer exist.
    const std::size_t count = array.count();
    Ref<APMPArrayValue> result;
    // Only filter and map build a new array in the calling scope. For every, some and forEach,
    // result stays empty and is never touched.
    if (kind == Iteration::Filter || kind == Iteration::Map) result = APMPObjectManager::arrayValueWithScope(scope);
    // map keeps holes where the receiver has them, trailing ones included.
    if (kind == Iteration::Map) result->setLength(count, error);
    // The array itself is passed as the callback's third argument.
    const APMPValueRef receiver(&array);
    // The loop condition also ends the loop when a filter append or map setValue has set the
    // error.
    for (std::size_t i = 0; i < count && !error; ++i) {
        const APMPValueRef index = APMPNumber(static_cast<double>(i));
        const bool present = array.hasProperty(*index, error);
        if (error) break;
        if (!present) continue;
        // The element is read only after hasProperty has confirmed the index is below the current
        // count and is not a hole.
        const APMPValueRef element = presentElement(array, i);
        const APMPValueList callArguments{element, index, receiver};
        const APMPValueRef outcome = callback->invokeWithArguments(callArguments, scope, error);
        if (error) break;
        // every stops at the first falsy result and some at the first truthy one. If the boolean
        // conversion itself fails, control falls to the break and the loop condition stops the
        // loop.
        switch (kind) {
            case Iteration::Every:
                if (!outcome->booleanValueOrError(error) && !error) {
                    return APMPBooleanValue::booleanValueWithBool(false);
                }
                break;
            case Iteration::Some:
                if (outcome->booleanValueOrError(error) && !error) {
                    return APMPBooleanValue::booleanValueWithBool(true);
                }
                break;
            case Iteration::Filter:
                if (outcome->booleanValueOrError(error) && !error) {
                    const APMPValueList kept{element};
                    result->appendElements(kept, error);
                }
                break;
            // map stores each result at the element's own index. For example, [1,,3] gives a
            // result of length 3 whose index 1 stays a hole.
            case Iteration::Map: result->setValue(outcome, *index, error); break;
            case Iteration::ForEach: break;
        }
    }
    if (error) return APMPUndefined();
    // Reaching here means every met no falsy result and some met no truthy one; forEach yields
    // undefined.
    switch (kind) {
        case Iteration::Every: return APMPBooleanValue::booleanValueWithBool(true);
        case Iteration::Some: return APMPBooleanValue::booleanValueWithBool(false);
        case Iteration::Filter:
        case Iteration::Map: return result;
        case Iteration::ForEach: break;
    }
    return APMPUndefined();
}

// These thin adapters give iterate the Handler signature that the table needs.
APMPValueRef every(APMPArrayValue& a, const Arguments& v, APMPScope& s, APMPErrorSlot& e) {
    return iterate(Iteration::Every, a, v, s, e);
}
APMPValueRef filter(APMPArrayValue& a, const Arguments& v, APMPScope& s, APMPErrorSlot& e) {
    return iterate(Iteration::Filter, a, v, s, e);
}
APMPValueRef forEach(APMPArrayValue& a, const Arguments& v, APMPScope& s, APMPErrorSlot& e) {
    return iterate(Iteration::ForEach, a, v, s, e);
}
APMPValueRef map(APMPArrayValue& a, const Arguments& v, APMPScope& s, APMPErrorSlot& e) {
    return iterate(Iteration::Map, a, v, s, e);
}
APMPValueRef some(APMPArrayValue& a, const Arguments& v, APMPScope& s, APMPErrorSlot& e) {
    return iterate(Iteration::Some, a, v, s, e);
}

// Builds a new array from the receiver's slots, holes included. Each argument is then added in
// order through APMPArrayValue::concat, which spreads array arguments and enforces the length cap;
// the first error ends the call.
APMPValueRef concat(APMPArrayValue& array, const Arguments& arguments, APMPScope& scope, APMPErrorSlot& error) {
    Ref<APMPArrayValue> result = APMPObjectManager::arrayValueWithArray(array.slots(), scope);
    for (const APMPValueRef& argument : arguments) {
        result->concat(argument, error);
        if (error) return APMPUndefined();
    }
    return result;
}

// length always counts as an own property. Any other name goes through hasProperty, so a hole
// answers false and a non-index name is looked up in the property map.
APMPValueRef hasOwnProperty(APMPArrayValue& array, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    const std::u16string name = arguments[0]->stringValueOrError(error);
    if (error) return APMPUndefined();
    if (name == u"length") return APMPBooleanValue::booleanValueWithBool(true);
    const bool present = array.hasProperty(*arguments[0], error);
    if (error) return APMPUndefined();
    return APMPBooleanValue::booleanValueWithBool(present);
}

// Takes at most two arguments; a missing search value is undefined. The start is made an integer.
// A start at or past the count returns -1 at once, and a negative start counts from the end,
// floored at 0. For example, with count 5, start -2 gives 3 and start -9 gives 0.
APMPValueRef indexOf(APMPArrayValue& array, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const APMPValueRef value = arguments.empty() ? APMPUndefined() : arguments[0];
    const double count = static_cast<double>(array.count());
    double from = arguments.size() < 2 ? 0 : integerArgument(arguments[1], error);
    if (error) return APMPUndefined();
    if (from >= count) return APMPNumber(-1);
    if (from < 0) from = std::max(count + from, 0.0);
    // The search uses strict equality, going forward from the start.
    const std::int64_t found = array.indexOfValue(*value, static_cast<std::uint64_t>(from), error);
    if (error) return APMPUndefined();
    return APMPNumber(static_cast<double>(found));
}

// Without a start, the search begins at the last index, so an empty array then answers -1 because
// count - 1 is -1. A NaN start keeps count - 1, and a negative start counts from the end. For
// example, with count 5, start -2 gives 3, while start -7 stays negative and answers -1. A start
// past the end is lowered to count - 1.
APMPValueRef lastIndexOf(APMPArrayValue& array, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const APMPValueRef value = arguments.empty() ? APMPUndefined() : arguments[0];
    const double count = static_cast<double>(array.count());
    double from = count - 1;
    if (arguments.size() == 2) {
        const double given = arguments[1]->doubleValueOrError(error);
        if (error) return APMPUndefined();
        if (!std::isnan(given)) from = APMPToInteger(given);
        if (from < 0) from += count;
    }
    if (from < 0) return APMPNumber(-1);
    from = std::min(from, count - 1);
    const std::int64_t found = array.lastIndexOfValue(*value, static_cast<std::uint64_t>(from), error);
    if (error) return APMPUndefined();
    return APMPNumber(static_cast<double>(found));
}

// Takes at most one argument, the separator, which defaults to a comma. Nested arrays, cycles and
// the length cap are handled inside APMPArrayValue::stringValueWithSeparator.
APMPValueRef join(APMPArrayValue& array, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    std::u16string separator = u",";
    if (!arguments.empty()) {
        const APMPValueKind kind = arguments[0]->kind();
        // Undefined and null join with nothing between the elements.
        separator = kind == APMPValueKind::Undefined || kind == APMPValueKind::Null
                        ? std::u16string()
                        : arguments[0]->stringValueOrError(error);
        if (error) return APMPUndefined();
    }
    std::u16string text = array.stringValueWithSeparator(separator, error);
    if (error) return APMPUndefined();
    return APMPString(std::move(text));
}

// Takes no arguments. On an empty array it yields undefined and the array stays empty.
APMPValueRef pop(APMPArrayValue& array, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 0, error)) return APMPUndefined();
    return array.removeLastElement();
}

APMPValueRef shift(APMPArrayValue& array, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 0, error)) return APMPUndefined();
    return array.removeFirstElement();
}

// Appends all arguments in order and returns the new count. If the cap would be exceeded, nothing
// is added and the error is set.
APMPValueRef push(APMPArrayValue& array, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    const std::size_t count = array.appendElements(arguments, error);
    if (error) return APMPUndefined();
    return countResult(count);
}

// Like push, but inserts at the front while keeping the arguments' order, so unshift(1, 2) on [3]
// gives [1, 2, 3].
APMPValueRef unshift(APMPArrayValue& array, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    const std::size_t count = array.prependElements(arguments, error);
    if (error) return APMPUndefined();
    return countResult(count);
}

// Shared by reduce and reduceRight. With no initial value, the first present element in walking
// order becomes the accumulator and the callback starts at the next one. An initial value of
// Control kind is refused.
APMPValueRef reduceInDirection(bool fromTheEnd, APMPArrayValue& array, const Arguments& arguments, APMPScope& scope,
                               APMPErrorSlot& error) {
    if (!APMPCheckMinimumArgumentCount(arguments.size(), 1, error) ||
        !APMPCheckMaximumArgumentCount(arguments.size(), 2, error)) {
        return APMPUndefined();
    }
    Ref<APMPFunctionValue> callback = callbackArgument(arguments[0], error);
    if (!callback) return APMPUndefined();
    bool haveAccumulator = arguments.size() == 2;
    APMPValueRef accumulator = haveAccumulator ? arguments[1] : APMPUndefined();
    if (haveAccumulator && accumulator->kind() == APMPValueKind::Control) {
        APMPSetError(error, kAPMPErrorArgumentKind);
        return APMPUndefined();
    }
    const std::size_t count = array.count();
    const APMPValueRef receiver(&array);
    for (std::size_t step = 0; step < count; ++step) {
        // For fromTheEnd with count 3, the indices visited are 2, 1 and 0.
        const std::size_t i = fromTheEnd ? count - 1 - step : step;
        const APMPValueRef index = APMPNumber(static_cast<double>(i));
        const bool present = array.hasProperty(*index, error);
        if (error) return APMPUndefined();
        if (!present) continue;
        const APMPValueRef element = presentElement(array, i);
        if (!haveAccumulator) {
            accumulator = element;
            haveAccumulator = true;
            continue;
        }
        // The callback receives the accumulator, the element, its index and the array.
        const APMPValueList callArguments{accumulator, element, index, receiver};
        accumulator = callback->invokeWithArguments(callArguments, scope, error);
        if (error) return APMPUndefined();
    }
    // Having no initial value and no present element, as with [] or an array of holes only, is the
    // reduce-of-empty-array error.
    if (!haveAccumulator) {
        APMPSetError(error, kAPMPErrorReduceOfEmptyArray);
        return APMPUndefined();
    }
    return accumulator;
}

APMPValueRef reduce(APMPArrayValue& a, const Arguments& v, APMPScope& s, APMPErrorSlot& e) {
    return reduceInDirection(false, a, v, s, e);
}
APMPValueRef reduceRight(APMPArrayValue& a, const Arguments& v, APMPScope& s, APMPErrorSlot& e) {
    return reduceInDirection(true, a, v, s, e);
}

// Reverses in place, holes included, and returns the same array rather than a copy.
APMPValueRef reverse(APMPArrayValue& array, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 0, error)) return APMPUndefined();
    array.reverse();
    return APMPValueRef(&array);
}

// A negative start or end counts from the end. Both are clamped into the array, and end is never
// allowed below start. For example, with count 5, slice(-3, -1) gives start 2 and end 4, so two
// elements; slice(4, 1) gives end 4 and an empty array.
APMPValueRef slice(APMPArrayValue& array, const Arguments& arguments, APMPScope& scope, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    const double count = static_cast<double>(array.count());
    double start = arguments.empty() ? 0 : integerArgument(arguments[0], error);
    double end = arguments.size() < 2 ? count : integerArgument(arguments[1], error);
    if (error) return APMPUndefined();
    if (start < 0) start += count;
    start = std::clamp(start, 0.0, count);
    if (end < 0) end += count;
    end = std::clamp(end, start, count);
    return APMPObjectManager::subarrayWithArray(array, start, end - start, scope);
}

APMPValueRef sort(APMPArrayValue& array, const Arguments& arguments, APMPScope& scope, APMPErrorSlot& error) {
    if (!APMPCheckMaximumArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    const APMPValueRef receiver(&array);
    // An array of zero or one element returns at once, before the comparator argument is even
    // checked.
    if (array.count() <= 1) return receiver;
    Ref<APMPFunctionValue> comparison;
    if (!arguments.empty()) {
        comparison = callbackArgument(arguments[0], error);
        // A non-function comparator sets the error and leaves the array unsorted. With no
        // comparator, the sort compares the elements' string forms.
        if (!comparison) return receiver;
    }
    array.sortUsingFunctionValue(comparison.get(), scope, error);
    return receiver;
}

APMPValueRef splice(APMPArrayValue& array, const Arguments& arguments, APMPScope& scope, APMPErrorSlot& error) {
    // splice() with no arguments removes nothing and returns a new empty array.
    if (arguments.empty()) return APMPObjectManager::arrayValueWithScope(scope);
    const auto count = static_cast<std::int64_t>(array.count());
    // The start becomes an int64, counts from the end when negative, and is clamped to the range 0
    // to count.
    std::int64_t start = toInt64(integerArgument(arguments[0], error));
    if (error) return APMPUndefined();
    if (start < 0) start += count;
    start = std::clamp<std::int64_t>(start, 0, count);
    // The delete count defaults to everything after start and is clamped to the range 0 to count -
    // start. For example, with count 5, splice(-2, 9, x) gives start 3 and delete count 2, and
    // returns the last two elements.
    std::int64_t deleteCount = count - start;
    if (arguments.size() >= 2) {
        deleteCount = std::clamp<std::int64_t>(toInt64(integerArgument(arguments[1], error)), 0, count - start);
        if (error) return APMPUndefined();
    }
    // Arguments from the third on are the items to insert. The min keeps begin() + 2 from running
    // past end() when only one argument is given.
    const APMPValueList items(arguments.begin() + std::min<std::ptrdiff_t>(2, std::ssize(arguments)), arguments.end());
    APMPValueList removed = array.spliceFrom(start, deleteCount, items, error);
    if (error) return APMPUndefined();
    return APMPObjectManager::arrayValueWithArray(std::move(removed), scope);
}

// Takes no arguments and gives the same text as a comma join.
APMPValueRef toString(APMPArrayValue& array, const Arguments& arguments, APMPScope&, APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 0, error)) return APMPUndefined();
    std::u16string text = array.stringValueOrError(error);
    if (error) return APMPUndefined();
    return APMPString(std::move(text));
}

}  // namespace

// Each name maps to one handler. The five callback methods share iterate, and reduce and
// reduceRight share reduceInDirection.
APMPArrayCommandEvaluator::APMPArrayCommandEvaluator()
    : _handlers{
          {u"concat", concat},
          {u"every", every},
          {u"filter", filter},
          {u"forEach", forEach},
          {u"hasOwnProperty", hasOwnProperty},
          {u"indexOf", indexOf},
          {u"join", join},
          {u"lastIndexOf", lastIndexOf},
          {u"map", map},
          {u"pop", pop},
          {u"push", push},
          {u"reduce", reduce},
          {u"reduceRight", reduceRight},
          {u"reverse", reverse},
          {u"shift", shift},
          {u"slice", slice},
          {u"some", some},
          {u"sort", sort},
          {u"splice", splice},
          {u"toString", toString},
          {u"unshift", unshift},
      } {}

// The first call builds the evaluator, under C++'s thread-safe initialization of function-local
// statics, and it is never deleted.
const APMPArrayCommandEvaluator& APMPArrayCommandEvaluator::sharedInstance() {
    static const APMPArrayCommandEvaluator* instance = new APMPArrayCommandEvaluator;
    return *instance;
}

APMPValueRef APMPArrayCommandEvaluator::evaluateCommand(const std::u16string& name, APMPArrayValue& array,
                                                        APMPValueSpan arguments, APMPScope& scope,
                                                        APMPErrorSlot& error) const {
    // Forwards the handler table, the name and the arguments to APMPCallMethod and returns its
    // result.
    return APMPCallMethod(_handlers, name, array, arguments, scope, error);
}
