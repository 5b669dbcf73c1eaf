#pragma once

#include "analytics/script/APMPName.h"
#include "analytics/script/APMPRuntimeValue.h"

// One node of a program: an opcode text and its arguments (literals and
// nested statements). It has no conversions of its own.
class APMPCommandEvaluator;

class APMPStatementValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Statement;
    APMPStatementValue(std::u16string functionName, APMPValueList arguments);

    const std::u16string& functionName() const { return _functionName; }
    const APMPValueList& arguments() const { return _arguments; }
    // The opcode as a number when the text is one of "0" to "66", else -1.
    int opcode() const { return opcode_; }
    APMPName name() const { return APMPName(_functionName, hash_); }
    // The evaluator that owns the opcode, found once.
    APMPCommandEvaluator& evaluator() const;

    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const override;

private:
    std::u16string _functionName;
    APMPValueList _arguments;
    std::size_t hash_;
    int opcode_;
    mutable APMPCommandEvaluator* evaluator_ = nullptr;
};
