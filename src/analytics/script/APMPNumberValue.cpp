/*
 * Gives a boxed number its text and its equality, and draws its memory from a block recycler sized
 * to the class.
 */
#include "analytics/script/APMPNumberValue.h"

#include <cmath>
#include <new>

#include "analytics/script/APMPText.h"

std::u16string APMPNumberValue::stringValueOrError(APMPErrorSlot&) const { return APMPNumberToString(_value); }

bool APMPNumberValue::isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const {
    const auto* number = APMPAs<APMPNumberValue>(&other);
    if (!number) return false;
    // NaN equals NaN here, unlike with ==, and 0 equals -0; a value of any other kind never equals
    // a number.
    return number->_value == _value || (std::isnan(number->_value) && std::isnan(_value));
}

namespace {
// Enough blocks for the numbers a loop keeps in flight.
using NumberRecycler = APMPBlockRecycler<sizeof(APMPNumberValue), 1024>;
}  // namespace

void* APMPNumberValue::operator new(std::size_t size) { return NumberRecycler::allocate(size); }

void APMPNumberValue::operator delete(void* block, std::size_t size) { NumberRecycler::deallocate(block, size); }
