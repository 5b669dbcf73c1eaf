/*
 * Wraps a UTF-16 text as a script value. It charges its memory when built, caches its name hash
 * and atom in mutable fields so that repeated lookups by name hash only once, and sends method
 * calls to the shared string command table.
 */
#include "analytics/script/APMPStringValue.h"

#include "analytics/script/APMPNameTable.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStringCommandEvaluator.h"
#include "analytics/script/APMPText.h"

APMPStringValue::APMPStringValue(std::u16string value) : APMPRuntimeValue(kKind), _value(std::move(value)) {
    // Charged by byte size: a 5-unit text charges 10 bytes.
    APMPChargeAllocation(_value.size() * sizeof(char16_t));
}

void APMPStringValue::hashText() const {
    // Not interned, so the atom stays as it is; name() calls this at most once, because hashed_
    // stays set afterwards.
    hash_ = APMPName::hashOf(_value);
    hashed_ = true;
}

void APMPStringValue::intern() const {
    // An atom is never replaced once set, so interning twice does no more work.
    if (atom_) return;
    atom_ = APMPNameTable::intern(_value);
    // If no atom is returned, an earlier hash stays and later name() calls still hash the text
    // themselves.
    if (atom_) {
        hash_ = atom_->hash;
        hashed_ = true;
    }
}

double APMPStringValue::doubleValueOrError(APMPErrorSlot&) const { return APMPStringToNumber(_value); }

APMPValueRef APMPStringValue::applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                                            APMPErrorSlot& error) {
    // The methods read the text while argument evaluation and callbacks run.
    Ref<APMPStringValue> keepAlive(this);
    return APMPStringCommandEvaluator::sharedInstance().evaluateCommand(name, _value, arguments, scope, error);
}
