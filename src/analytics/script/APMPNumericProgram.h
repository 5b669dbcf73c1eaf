#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStatementValue.h"

class APMPScope;

// fmod, with the common case of two whole numbers done in integers: exact
// there, including the sign of a zero result, which follows the dividend.
inline double APMPRemainder(double x, double y) {
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    if (std::fabs(x) < kExactIntegers && std::fabs(y) < kExactIntegers) {
        const auto dividend = static_cast<std::int64_t>(x);
        const auto divisor = static_cast<std::int64_t>(y);
        if (static_cast<double>(dividend) == x && static_cast<double>(divisor) == y && divisor != 0) {
            const auto remainder = static_cast<double>(dividend % divisor);
            return remainder == 0 ? std::copysign(0.0, x) : remainder;
        }
    }
    return std::fmod(x, y);
}

// The operands of an arithmetic, comparison or assignment statement as a
// flat list of steps over unboxed numbers, when they are made only of number
// literals, reads of literal names and arithmetic on those.
//
// Evaluated this way, the operands need no per-evaluation bookkeeping: they
// read variables and nothing else, so none of them can allocate, and while
// every variable read holds a number no conversion can fail. The caller
// checks before starting that the whole run of evaluations fits under the
// instruction limit and the nesting limit and that the run's allocation bound
// is not already passed; then no evaluation in between could have failed,
// and adding the run's count at once is the same as counting one by one.
// Anything else (a variable that is not a number, a run too close to a
// limit) falls back to the statement's ordinary runner, which counts and
// fails one evaluation at a time; nothing was changed before that, so it
// starts from the same state.
class APMPNumericProgram {
public:
    // The program of `statement`'s operands, or null when they do not have
    // that form. `fallback` is the runner to use when the program cannot.
    static std::unique_ptr<APMPNumericProgram> compile(const APMPStatementValue& statement,
                                                       APMPStatementValue::Runner fallback);

    // The operands' values, in order; false when a read found something other
    // than a number (nothing was counted or changed). Inline: it is the
    // whole work of the statements that use it.
    bool evaluate(APMPScope& scope, double* operands) const;

    // Evaluations the operands make in all, each statement, literal and
    // literal name counted.
    std::int64_t evaluations() const { return evaluations_; }
    // How deep below the statement the operands' statements nest (1: its
    // operands are statements with only literals below them).
    int depth() const { return depth_; }
    APMPStatementValue::Runner fallback() const { return fallback_; }

    // The most operands and steps a program takes; larger trees keep their
    // ordinary runners.
    static constexpr std::size_t kMaxOperands = 2;
    static constexpr std::size_t kMaxSteps = 32;

private:
    // The ...Literal forms take their right operand from the step itself.
    enum class Op : std::uint8_t {
        Literal,
        Read,
        Add,
        Subtract,
        Multiply,
        Divide,
        Remainder,
        AddLiteral,
        SubtractLiteral,
        MultiplyLiteral,
        DivideLiteral,
        RemainderLiteral,
        Negate,
    };
    struct Step {
        Op op;
        double literal;
        const APMPStatementValue* read;
    };

    bool append(const APMPValueRef& operand, int level);
    // A read whose remembered place does not hold.
    static APMPRuntimeValue* lookUp(APMPScope& scope, const APMPStatementValue& read);

    std::vector<Step> steps_;
    std::size_t operandCount_ = 0;
    std::int64_t evaluations_ = 0;
    int depth_ = 0;
    APMPStatementValue::Runner fallback_ = nullptr;
};

[[gnu::always_inline]] inline bool APMPNumericProgram::evaluate(APMPScope& scope, double* operands) const {
    double stack[kMaxSteps];
    std::size_t top = 0;
    for (const Step& step : steps_) {
        switch (step.op) {
            case Op::Literal: stack[top++] = step.literal; break;
            case Op::Read: {
                // The name is only made when the remembered place does not hold.
                APMPRuntimeValue* value = scope.rememberedValue(step.read->variableCache());
                if (!value) value = lookUp(scope, *step.read);
                if (!value || value->kind() != APMPValueKind::Number) return false;
                stack[top++] = static_cast<const APMPNumberValue*>(value)->value();
                break;
            }
            case Op::Add: --top; stack[top - 1] = stack[top - 1] + stack[top]; break;
            case Op::Subtract: --top; stack[top - 1] = stack[top - 1] - stack[top]; break;
            case Op::Multiply: --top; stack[top - 1] = stack[top - 1] * stack[top]; break;
            case Op::Divide: --top; stack[top - 1] = stack[top - 1] / stack[top]; break;
            case Op::Remainder: --top; stack[top - 1] = APMPRemainder(stack[top - 1], stack[top]); break;
            case Op::AddLiteral: stack[top - 1] = stack[top - 1] + step.literal; break;
            case Op::SubtractLiteral: stack[top - 1] = stack[top - 1] - step.literal; break;
            case Op::MultiplyLiteral: stack[top - 1] = stack[top - 1] * step.literal; break;
            case Op::DivideLiteral: stack[top - 1] = stack[top - 1] / step.literal; break;
            case Op::RemainderLiteral: stack[top - 1] = APMPRemainder(stack[top - 1], step.literal); break;
            case Op::Negate: stack[top - 1] = -stack[top - 1]; break;
        }
    }
    static_assert(kMaxOperands == 2);
    operands[0] = stack[0];
    if (operandCount_ == 2) operands[1] = stack[1];
    return true;
}
