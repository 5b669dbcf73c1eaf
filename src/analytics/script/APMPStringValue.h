#pragma once

#include "analytics/script/APMPName.h"
#include "analytics/script/APMPRuntimeValue.h"

class APMPStringValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::String;
    explicit APMPStringValue(std::u16string value);

    const std::u16string& value() const { return _value; }
    // The text as a name, hashed once per value; with its atom once
    // interned.
    APMPName name() const {
        if (!hashed_) hashText();
        APMPName name(_value, hash_);
        name.atom = atom_;
        return name;
    }
    // Enters the text in the table of names (a program literal naming a
    // variable, a function or a property), so that its name carries an atom.
    void intern() const;

    std::u16string stringValueOrError(APMPErrorSlot&) const override { return _value; }
    double doubleValueOrError(APMPErrorSlot&) const override;
    bool booleanValueOrError(APMPErrorSlot&) const override { return !_value.empty(); }
    APMPValueRef applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                               APMPErrorSlot& error) override;
    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const override {
        const auto* text = APMPAs<APMPStringValue>(&other);
        return text && text->_value == _value;
    }

private:
    std::u16string _value;
    void hashText() const;

    mutable std::size_t hash_ = 0;
    mutable bool hashed_ = false;
    mutable const APMPAtom* atom_ = nullptr;
};

inline APMPValueRef APMPString(std::u16string value) { return makeRef<APMPStringValue>(std::move(value)); }
