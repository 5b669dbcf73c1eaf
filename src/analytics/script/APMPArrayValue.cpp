/*
 * Stores a script array's elements as a vector of value references, where a missing element is a
 * single shared placeholder value, the hole. Names other than indices and length go to a separate
 * property map. A property key is routed in order: first the length name, then indexOfKey for
 * non-negative integer keys, then the map. Growing operations check the length cap and charge new
 * slots to the allocation budget; the constructor charges its initial slots and the growing
 * methods use a GrowthCharge guard. A method call looks first in the property map for a function
 * and otherwise goes to the shared command evaluator. mark and sweep serve the collector.
 */
#include "analytics/script/APMPArrayValue.h"

#include <algorithm>
#include <cmath>

#include "analytics/script/APMPArrayCommandEvaluator.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPOwnProperty.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

namespace {

// Reads the hole placeholder as undefined. The single static undefined lets the function return a
// reference in both cases.
const APMPValueRef& readable(const APMPValueRef& slot) {
    static const APMPValueRef undefined = APMPUndefined();
    return APMPArrayValue::isHole(slot.get()) ? undefined : slot;
}

// Joins nest once per nested array; past the cap the join fails rather than
// exhausting the native stack.
thread_local int joinDepth = 0;

}  // namespace

APMPArrayValue::APMPArrayValue(APMPValueList elements) : APMPRuntimeValue(kKind), _elements(std::move(elements)) {
    // The initial slots are charged to the allocation budget at construction.
    APMPChargeAllocation(_elements.size() * sizeof(APMPValueRef));
}

namespace {

// Charges the slots an operation added.
class GrowthCharge {
public:
    // Records the size at construction and, when destroyed, charges only the net growth, so every
    // return path of the method is covered and a shrinking method charges nothing. For example,
    // growing 3 slots to 10 charges 7 * sizeof(APMPValueRef).
    explicit GrowthCharge(const APMPValueList& elements) : elements_(elements), before_(elements.size()) {}
    ~GrowthCharge() {
        if (elements_.size() > before_) APMPChargeAllocation((elements_.size() - before_) * sizeof(APMPValueRef));
    }

private:
    const APMPValueList& elements_;
    std::size_t before_;
};

}  // namespace

APMPRuntimeValue* APMPArrayValue::emptyValue() {
    // One value, created on first use and made immortal, serves every array as the hole marker.
    static APMPRuntimeValue* hole = [] {
        auto* value = new APMPRuntimeValue;
        value->makeImmortal();
        return value;
    }();
    return hole;
}

// Returns a copy of the same length, with each hole read as undefined.
APMPValueList APMPArrayValue::allElements() const {
    APMPValueList elements;
    elements.reserve(_elements.size());
    for (const APMPValueRef& slot : _elements) elements.push_back(readable(slot));
    return elements;
}

std::optional<double> APMPArrayValue::indexOfKey(const APMPRuntimeValue& key) {
    // Only keys that APMPIsNonNegativeInteger accepts are indices. Their numeric value is
    // returned, and the conversion's error slot is discarded.
    if (!APMPIsNonNegativeInteger(key)) return std::nullopt;
    APMPErrorSlot ignored;
    return key.doubleValueOrError(ignored);
}

APMPValueRef APMPArrayValue::valueForProperty(const APMPRuntimeValue& key, APMPErrorSlot& error) const {
    // The key's string form is taken first, even for an index, so that a failing conversion is
    // reported. Only a string key named length reads the count. A hole, or an index past the end,
    // reads undefined; any other key reads from the property map.
    std::u16string text = key.stringValueOrError(error);
    if (error) return APMPUndefined();
    if (key.kind() == APMPValueKind::String && text == u"length") {
        return APMPNumber(static_cast<double>(_elements.size()));
    }
    if (auto index = indexOfKey(key)) {
        if (*index < static_cast<double>(_elements.size())) return readable(_elements[static_cast<std::size_t>(*index)]);
        return APMPUndefined();
    }
    return _propertyMap.valueForName(text);
}

// Setting length requires a non-negative integer no larger than the cap, and then resizes through
// setLength. An index at or past the cap is an error. An index past the end fills the gap with
// holes, so setting index 4 on a 2-element array leaves holes at 2 and 3. Any other key goes to
// the property map.
void APMPArrayValue::setValue(APMPValueRef value, const APMPRuntimeValue& key, APMPErrorSlot& error) {
    const GrowthCharge charge(_elements);
    std::u16string text = key.stringValueOrError(error);
    if (error) return;
    if (key.kind() == APMPValueKind::String && text == u"length") {
        if (!APMPIsNonNegativeInteger(*value)) {
            APMPSetError(error, kAPMPErrorInvalidArrayLength);
            return;
        }
        APMPErrorSlot ignored;
        const double length = value->doubleValueOrError(ignored);
        if (length > static_cast<double>(kAPMPMaxArrayLength)) {
            APMPSetError(error, kAPMPErrorValueTooLarge);
            return;
        }
        setLength(static_cast<std::uint64_t>(length), error);
        return;
    }
    if (auto index = indexOfKey(key)) {
        if (*index >= static_cast<double>(kAPMPMaxArrayLength)) {
            APMPSetError(error, kAPMPErrorValueTooLarge);
            return;
        }
        const auto at = static_cast<std::size_t>(*index);
        if (at + 1 > _elements.size()) _elements.resize(at + 1, APMPValueRef(emptyValue()));
        _elements[at] = std::move(value);
        return;
    }
    _propertyMap.setValue(std::move(value), text);
}

// Deleting an index leaves a hole and never shortens the array; deleting an index past the end
// does nothing.
void APMPArrayValue::removeValueForProperty(const APMPRuntimeValue& key, APMPErrorSlot& error) {
    std::u16string text = key.stringValueOrError(error);
    if (error) return;
    if (auto index = indexOfKey(key)) {
        if (*index < static_cast<double>(_elements.size())) {
            // Moved out before the slot changes: freeing it may run other code.
            APMPValueRef removed = std::move(_elements[static_cast<std::size_t>(*index)]);
            _elements[static_cast<std::size_t>(*index)] = emptyValue();
        }
        return;
    }
    _propertyMap.removeValueForName(text);
}

// A hole, or an index past the end, counts as absent. length gets no special case here, which is
// why hasOwnProperty answers it itself.
bool APMPArrayValue::hasProperty(const APMPRuntimeValue& key, APMPErrorSlot& error) const {
    std::u16string text = key.stringValueOrError(error);
    if (error) return false;
    if (auto index = indexOfKey(key)) {
        return *index < static_cast<double>(_elements.size()) &&
               !isHole(_elements[static_cast<std::size_t>(*index)].get());
    }
    return _propertyMap.hasName(text);
}

// Map names come first, then the index of each non-hole slot as a number string; for example,
// [a,,c] adds 0 and 2.
std::vector<std::u16string> APMPArrayValue::allPropertyNames() const {
    std::vector<std::u16string> names = _propertyMap.allNames();
    for (std::size_t i = 0; i < _elements.size(); ++i) {
        if (!isHole(_elements[i].get())) names.push_back(APMPNumberToString(static_cast<double>(i)));
    }
    return names;
}

void APMPArrayValue::setLength(std::uint64_t n, APMPErrorSlot& error) {
    const GrowthCharge charge(_elements);
    if (n > kAPMPMaxArrayLength) {
        APMPSetError(error, kAPMPErrorValueTooLarge);
        return;
    }
    // On truncation, the dropped references move into a local list that is destroyed only after
    // resize has finished, so any code their release runs already sees the shortened array. Growth
    // fills the new slots with holes.
    if (n < _elements.size()) {
        APMPValueList removed(std::make_move_iterator(_elements.begin() + static_cast<std::ptrdiff_t>(n)),
                              std::make_move_iterator(_elements.end()));
        _elements.resize(n);
    } else {
        _elements.resize(n, APMPValueRef(emptyValue()));
    }
}

std::u16string APMPArrayValue::stringValueWithSeparator(std::u16string_view separator, APMPErrorSlot& error) const {
    if (_elements.empty()) return {};
    // An array met again inside its own join contributes nothing.
    if (visiting) return {};
    if (joinDepth >= kAPMPMaxNestingDepth) {
        APMPSetError(error, kAPMPErrorNestingTooDeep);
        return {};
    }
    // The loop only stops and never returns, so the flag and the depth counter are both restored
    // below, on error as well.
    visiting = true;
    ++joinDepth;
    std::u16string text;
    for (std::size_t i = 0; i < _elements.size() && !error; ++i) {
        if (i > 0) text += separator;
        const APMPRuntimeValue* slot = _elements[i].get();
        // Holes, undefined and null add no text but still get a separator, so [1,,null,2] joined
        // with - gives 1---2. A nested array element re-enters this method through
        // stringValueOrError.
        if (isHole(slot) || slot->kind() == APMPValueKind::Undefined || slot->kind() == APMPValueKind::Null) continue;
        if (slot->kind() == APMPValueKind::String) {
            text += static_cast<const APMPStringValue*>(slot)->value();
        } else {
            text += slot->stringValueOrError(error);
        }
        // The cap is checked after each element is appended, so the text can exceed it by one
        // element before the loop stops.
        if (text.size() > kAPMPMaxStringLength) APMPSetError(error, kAPMPErrorValueTooLarge);
    }
    --joinDepth;
    visiting = false;
    if (error) return {};
    return text;
}

std::u16string APMPArrayValue::stringValueOrError(APMPErrorSlot& error) const {
    return stringValueWithSeparator(u",", error);
}

// The numeric value is the comma-joined text parsed as a number; for example, [7] parses "7".
double APMPArrayValue::doubleValueOrError(APMPErrorSlot& error) const {
    std::u16string text = stringValueOrError(error);
    if (error) return NAN;
    return APMPStringToNumber(text);
}

// A NaN location or length counts as 0. The location is clamped to the range 0 to count and the
// length to what remains, so count 5, location 3, length 10 gives 2 elements. Holes are copied as
// holes.
Ref<APMPArrayValue> APMPArrayValue::subarrayWithRange(double location, double length) const {
    const double count = static_cast<double>(_elements.size());
    double start = std::isnan(location) ? 0 : std::clamp(location, 0.0, count);
    double size = std::isnan(length) ? 0 : std::clamp(length, 0.0, count - start);
    const auto from = static_cast<std::size_t>(start);
    const auto to = from + static_cast<std::size_t>(size);
    return makeRef<APMPArrayValue>(APMPValueList(_elements.begin() + static_cast<std::ptrdiff_t>(from),
                                                 _elements.begin() + static_cast<std::ptrdiff_t>(to)));
}

// Clamps both numbers again and refuses a result longer than the cap before changing anything. It
// then moves the deleted references out, erases them and inserts values at start. For example,
// count 5, start 1, delete 2 with one value leaves 4 slots and returns 2.
APMPValueList APMPArrayValue::spliceFrom(std::int64_t start, std::int64_t deleteCount, const APMPValueList& values,
                                         APMPErrorSlot& error) {
    const GrowthCharge charge(_elements);
    const auto count = static_cast<std::int64_t>(_elements.size());
    start = std::clamp<std::int64_t>(start, 0, count);
    deleteCount = std::clamp<std::int64_t>(deleteCount, 0, count - start);
    if (static_cast<std::size_t>(count - deleteCount) + values.size() > kAPMPMaxArrayLength) {
        APMPSetError(error, kAPMPErrorValueTooLarge);
        return {};
    }
    const auto first = _elements.begin() + start;
    APMPValueList removed(std::make_move_iterator(first), std::make_move_iterator(first + deleteCount));
    _elements.erase(first, first + deleteCount);
    _elements.insert(_elements.begin() + start, values.begin(), values.end());
    return removed;
}

// A Control value is refused. An array argument is spread, and any other value is appended as one
// element.
void APMPArrayValue::concat(const APMPValueRef& value, APMPErrorSlot& error) {
    const GrowthCharge charge(_elements);
    if (value->kind() == APMPValueKind::Control) {
        APMPSetError(error, kAPMPErrorArgumentKind);
        return;
    }
    if (auto* array = APMPAs<APMPArrayValue>(value.get())) {
        if (_elements.size() + array->_elements.size() > kAPMPMaxArrayLength) {
            APMPSetError(error, kAPMPErrorValueTooLarge);
            return;
        }
        // Copied first: the array may be this one.
        APMPValueList added = array->_elements;
        _elements.insert(_elements.end(), added.begin(), added.end());
        return;
    }
    if (_elements.size() + 1 > kAPMPMaxArrayLength) {
        APMPSetError(error, kAPMPErrorValueTooLarge);
        return;
    }
    _elements.push_back(value);
}

// Holes move with the elements.
void APMPArrayValue::reverse() { std::reverse(_elements.begin(), _elements.end()); }

// An empty array gives undefined. Otherwise the first slot is moved out and the rest shift down by
// one.
APMPValueRef APMPArrayValue::removeFirstElement() {
    if (_elements.empty()) return APMPUndefined();
    APMPValueRef first = std::move(_elements.front());
    _elements.erase(_elements.begin());
    return first;
}

// An empty array gives undefined. Otherwise the last slot is moved out and removed.
APMPValueRef APMPArrayValue::removeLastElement() {
    if (_elements.empty()) return APMPUndefined();
    APMPValueRef last = std::move(_elements.back());
    _elements.pop_back();
    return last;
}

// On overflow, nothing is inserted and the unchanged count is returned with the error set.
std::size_t APMPArrayValue::appendElements(const APMPValueList& values, APMPErrorSlot& error) {
    const GrowthCharge charge(_elements);
    if (_elements.size() + values.size() > kAPMPMaxArrayLength) {
        APMPSetError(error, kAPMPErrorValueTooLarge);
        return _elements.size();
    }
    _elements.insert(_elements.end(), values.begin(), values.end());
    return _elements.size();
}

// Inserts the values at the front in their given order, under the same cap rule as appendElements.
std::size_t APMPArrayValue::prependElements(const APMPValueList& values, APMPErrorSlot& error) {
    const GrowthCharge charge(_elements);
    if (_elements.size() + values.size() > kAPMPMaxArrayLength) {
        APMPSetError(error, kAPMPErrorValueTooLarge);
        return _elements.size();
    }
    _elements.insert(_elements.begin(), values.begin(), values.end());
    return _elements.size();
}

std::int64_t APMPArrayValue::indexOfValue(const APMPRuntimeValue& value, std::uint64_t fromIndex,
                                          APMPErrorSlot& error) const {
    // Searches with strict equality from fromIndex upward; a fromIndex at or past the count finds
    // nothing.
    for (std::uint64_t i = fromIndex; i < _elements.size(); ++i) {
        const bool equal = APMPStrictEquals(*_elements[i], value, error);
        if (error) return -1;
        if (equal) return static_cast<std::int64_t>(i);
    }
    return -1;
}

std::int64_t APMPArrayValue::lastIndexOfValue(const APMPRuntimeValue& value, std::uint64_t fromIndex,
                                              APMPErrorSlot& error) const {
    if (_elements.empty()) return -1;
    // fromIndex is lowered to the last index. The unsigned counter cannot go below zero, so the
    // loop ends explicitly after it tests index 0.
    std::uint64_t i = std::min<std::uint64_t>(fromIndex, _elements.size() - 1);
    for (;; --i) {
        const bool equal = APMPStrictEquals(*_elements[i], value, error);
        if (error) return -1;
        if (equal) return static_cast<std::int64_t>(i);
        if (i == 0) return -1;
    }
}

// keepAlive and comparator keep the array and the function alive through the callbacks. The first
// error is kept in recorded, and afterwards every comparison answers false, so the remaining merge
// passes finish without calling the function. The error is copied out only after the sorted copy
// has been stored.
void APMPArrayValue::sortUsingFunctionValue(APMPFunctionValue* function, APMPScope& scope, APMPErrorSlot& error) {
    Ref<APMPArrayValue> keepAlive(this);
    Ref<APMPFunctionValue> comparator(function);
    APMPErrorSlot recorded;
    // Answers whether b belongs before a.
    auto before = [&](const APMPValueRef& b, const APMPValueRef& a) -> bool {
        if (recorded) return false;
        const bool holeA = isHole(a.get()), holeB = isHole(b.get());
        // Holes sort after everything, and undefined sorts after every defined value. A pair that
        // are both holes, or both undefined, keeps its order.
        if (holeA || holeB) return holeA && !holeB;
        const bool undefinedA = a->kind() == APMPValueKind::Undefined;
        const bool undefinedB = b->kind() == APMPValueKind::Undefined;
        if (undefinedA || undefinedB) return undefinedA && !undefinedB;
        if (comparator) {
            const APMPValueRef arguments[] = {a, b};
            APMPValueRef result = comparator->invokeWithArguments(arguments, scope, recorded);
            if (recorded) return false;
            const double order = result->doubleValueOrError(recorded);
            // A comparator result above 0 places a after b. A failing call or number conversion
            // answers false.
            return !recorded && order > 0;
        }
        std::u16string textA = a->stringValueOrError(recorded);
        std::u16string textB = b->stringValueOrError(recorded);
        return !recorded && APMPCompareTexts(textA, textB) > 0;
    };
    // A merge sort over a copy: it stays within bounds whatever the
    // comparison function answers, and the function may change the array
    // meanwhile without disturbing the sort.
    APMPValueList items = _elements;
    APMPValueList buffer(items.size());
    // Bottom-up merge sort: runs of width 1, 2, 4 and so on are merged pairwise from items into
    // buffer, and then the two vectors swap. A tie takes the left element, so equal elements keep
    // their order; 5 items use the widths 1, 2 and 4.
    for (std::size_t width = 1; width < items.size(); width *= 2) {
        for (std::size_t low = 0; low < items.size(); low += 2 * width) {
            const std::size_t middle = std::min(low + width, items.size());
            const std::size_t high = std::min(low + 2 * width, items.size());
            std::size_t i = low, j = middle, out = low;
            while (i < middle && j < high) buffer[out++] = before(items[j], items[i]) ? items[j++] : items[i++];
            while (i < middle) buffer[out++] = items[i++];
            while (j < high) buffer[out++] = items[j++];
        }
        items.swap(buffer);
    }
    // Any change the callback made to the array during the sort is overwritten by the sorted copy.
    _elements = std::move(items);
    if (recorded) APMPSetError(error, recorded->code);
}

APMPValueRef APMPArrayValue::applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                                           APMPErrorSlot& error) {
    // A named property shadows the built-in method: a non-function there is the unknown-method
    // error, and a function is called with the arguments. keepAlive holds the array for the
    // duration of the call.
    Ref<APMPArrayValue> keepAlive(this);
    if (APMPRuntimeValue* property = _propertyMap.lookup(name)) {
        Ref<APMPFunctionValue> function(APMPAs<APMPFunctionValue>(property));
        if (!function) {
            APMPSetError(error, kAPMPErrorUnknownMethod);
            return APMPUndefined();
        }
        return function->invokeWithArguments(arguments, scope, error);
    }
    return APMPArrayCommandEvaluator::sharedInstance().evaluateCommand(name, *this, arguments, scope, error);
}

// Two arrays are equal when their lengths match and their slots are equal pair by pair. A pair
// already in assumedEqual is taken as equal, which ends cycles. Past the nesting cap the answer is
// false, and depth is restored before returning.
bool APMPArrayValue::isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const {
    const auto* array = APMPAs<APMPArrayValue>(&other);
    if (!array) return false;
    if (array == this) return true;
    if (array->_elements.size() != _elements.size()) return false;
    if (!context.assumedEqual.insert({this, array}).second) return true;
    if (context.depth >= kAPMPMaxNestingDepth) return false;
    ++context.depth;
    bool equal = true;
    for (std::size_t i = 0; equal && i < _elements.size(); ++i) {
        equal = _elements[i]->isEqualTo(*array->_elements[i], context);
    }
    --context.depth;
    return equal;
}

void APMPArrayValue::mark(APMPMarkStack& stack) {
    // An array that is already marked returns at once, so cycles end. Otherwise every property
    // value and every slot, holes included, is pushed for the collector.
    if (_mark) return;
    _mark = true;
    _propertyMap.forEachValue([&](APMPRuntimeValue* value) { stack.push(value); });
    for (const APMPValueRef& slot : _elements) stack.push(slot.get());
}

void APMPArrayValue::sweep() {
    // A marked array is only unmarked, ready for the next cycle. An unmarked array drops its
    // properties and elements; the list is swapped out first, so the array is already empty while
    // the references are released.
    if (_mark) {
        _mark = false;
        return;
    }
    _propertyMap.clear();
    APMPValueList dropped;
    dropped.swap(_elements);
}
