#pragma once

#include <memory>

#include "analytics/script/APMPName.h"
#include "analytics/script/APMPOpcodeTable.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPRuntimeValue.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStringValue.h"

class APMPCommandEvaluator;
class APMPNumericProgram;
class APMPScope;

// The result of one evaluation as the evaluator passes it along: a value, or,
// when `object` is empty, the number `number` not yet made into a value.
// Arithmetic nested in arithmetic, and numbers a statement list throws away,
// so never become objects.
struct APMPResult {
    APMPValueRef object;
    double number = 0;

    bool isNumber() const { return !object; }
    // The number when the result is one, boxed or not.
    bool asNumber(double& value) const {
        if (!object) {
            value = number;
            return true;
        }
        if (object->kind() != APMPValueKind::Number) return false;
        value = static_cast<const APMPNumberValue&>(*object).value();
        return true;
    }
    void setNumber(double value) {
        object = nullptr;
        number = value;
    }
    // The result as a value.
    APMPValueRef boxed() && { return object ? std::move(object) : APMPNumber(number); }
};

// One node of a program: an opcode text and its arguments (literals and
// nested statements). It has no conversions of its own.

class APMPStatementValue final : public APMPRuntimeValue {
public:
    static constexpr APMPValueKind kKind = APMPValueKind::Statement;
    APMPStatementValue(std::u16string functionName, APMPValueList arguments);
    ~APMPStatementValue() override;

    const std::u16string& functionName() const { return _functionName; }
    const APMPValueList& arguments() const { return _arguments; }
    // The opcode as a number when the text is one of "0" to "66", else -1.
    int opcode() const { return opcode_; }
    // The opcode's row of the opcode table (for any other text, or an opcode
    // no evaluator owns, the row of a function call).
    const APMPOpcodeDescriptor& descriptor() const { return *descriptor_; }
    // What one evaluation of the statement is charged (its row's cost, kept
    // here: every evaluation reads it).
    std::int64_t cost() const { return cost_; }
    APMPName name() const {
        APMPName name(_functionName, hash_);
        name.atom = atom_;
        return name;
    }
    // The evaluator that owns the opcode, found once.
    APMPCommandEvaluator& evaluator() const;

    bool isEqualTo(const APMPRuntimeValue& other, EqualityContext& context) const override;

    // Runs the opcode (the evaluation already counted) into `result`. The
    // way to run it is chosen at the first run from the opcode and the shape
    // of the arguments, and kept.
    using Runner = void (*)(const APMPStatementValue&, APMPScope&, APMPErrorSlot&, APMPResult&);
    // The first argument as a name, when it is a string literal (the
    // variable opcodes), hashed once.
    APMPName literalName() const { return static_cast<const APMPStringValue&>(*_arguments[0]).name(); }
    // Where the variable the statement names was found last time.
    APMPVariableCache& variableCache() const { return variableCache_; }
    // Where the property the statement reads or writes was found last time
    // in the map it was read from (see APMPPropertyMap::lookup).
    std::uint32_t& propertyHint() const { return propertyHint_; }
    void run(APMPScope& scope, APMPErrorSlot& error, APMPResult& result) const {
        runner_(*this, scope, error, result);
    }
    // The way chosen (until the first run, the chooser itself).
    Runner runner() const { return runner_; }
    // The operands as unboxed number steps, when the chosen way uses them.
    const APMPNumericProgram* numericProgram() const { return numericProgram_.get(); }
    void setNumericProgram(std::unique_ptr<APMPNumericProgram> program) const;

private:
    static void chooseRunner(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error,
                             APMPResult& result);

    std::u16string _functionName;
    APMPValueList _arguments;
    std::size_t hash_;
    int opcode_;
    const APMPOpcodeDescriptor* descriptor_;
    std::int64_t cost_;
    mutable APMPCommandEvaluator* evaluator_ = nullptr;
    mutable Runner runner_ = &chooseRunner;
    const APMPAtom* atom_ = nullptr;
    mutable APMPVariableCache variableCache_;
    mutable std::uint32_t propertyHint_ = 0;
    mutable std::unique_ptr<APMPNumericProgram> numericProgram_;
};
