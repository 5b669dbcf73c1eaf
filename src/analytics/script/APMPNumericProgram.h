#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "analytics/script/APMPError.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPOpcodeTable.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStatementValue.h"

class APMPScope;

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

    // Runs the statement the program was made for in place of its runner.
    // `own` is 1 when the statement's own evaluation (its count and its
    // nesting level) is still to be made here, 0 when the caller made it,
    // 2 when a statement whose only work is to evaluate this one (a return)
    // is to be counted with it, each a level deeper than the last.
    // Answers false, with nothing counted or changed, when the ordinary
    // runner must do it instead. Otherwise `value` is the statement's number,
    // or for a comparison 1 (true) or 0 (false); an assignment to an
    // undeclared name sets the error after counting, as the runner does.
    bool run(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error, int own,
             double& value) const {
        return inPlace_(*this, statement, scope, error, own, value);
    }
    bool isComparison() const { return isComparisonOpcode(opcode_); }
    static constexpr bool isComparisonOpcode(int opcode);

    APMPStatementValue::Runner fallback() const { return fallback_; }

    // The most operands and steps a program takes; larger trees keep their
    // ordinary runners.
    static constexpr std::size_t kMaxOperands = 2;
    static constexpr std::size_t kMaxSteps = 32;

private:
    // An arithmetic step applies one of the number rules that the opcode
    // table gives the arithmetic opcodes (see stepFor); the ...Literal forms
    // take their right operand from the step itself.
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
        End,  // after the last step
    };
    struct Step {
        Op op;
        double literal;
        const APMPStatementValue* read;
    };
    // The step applying `rule`, its right operand on the stack or a
    // literal; false for a rule no step applies.
    static bool stepFor(APMPNumberRule rule, bool literal, Op& op);

    // Programs of the commonest forms skip the step loop.
    enum class Shape : std::uint8_t {
        General,
        ReadLiteral,    // a variable and a number: `i < 10`
        ReadRead,       // two variables: `a + b`
        ReadOperation,  // one operand, a variable and a number: `j = i + 1`
        UpdateSelf,     // ReadOperation assigned to the variable it reads: `i = i + 1`
    };
    static constexpr std::size_t kShapeCount = 5;

    // run for opcode Op and shape S. Each pair is a function of its own,
    // chosen when the program is made, so a run takes no branch on either.
    //
    // kRemembered: the way taken first, which reads and assigns only through
    // remembered places and calls nothing, so that it needs no stack frame;
    // when a place is not remembered it hands the whole run to the other way,
    // which looks names up, before anything was counted or changed.
    template <int Op, Shape S, bool kRemembered = true>
    bool runAsShaped(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error, int own,
                     double& value) const;
    template <int Op, Shape S>
    [[gnu::noinline]] bool runLookingUp(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error,
                                        int own, double& value) const {
        return runAsShaped<Op, S, false>(statement, scope, error, own, value);
    }
    // An assignment the remembered way could not store: stores x as
    // assignNumberToExisting does (the error set when no scope declares the
    // name); answers true.
    [[gnu::noinline]] static bool assignLookingUp(const APMPStatementValue& statement, APMPScope& scope,
                                                  APMPErrorSlot& error, double x);
    // What a read or an evaluation of the operands found.
    enum class Found : std::uint8_t {
        Numbers,
        Other,          // something other than a number: the ordinary runner's case
        NotRemembered,  // kRemembered only: a place to look up
    };
    // The operands' values, in order (nothing was counted or changed).
    template <Shape S, bool kRemembered>
    Found evaluateAs(APMPScope& scope, double* operands) const;
    // evaluateAs for the general shape: the step loop.
    template <bool kRemembered>
    Found evaluateSteps(APMPScope& scope, double* operands) const;
    using InPlace = bool (*)(const APMPNumericProgram&, const APMPStatementValue&, APMPScope&, APMPErrorSlot&, int,
                             double&);
    template <int Op, Shape S>
    static bool runInPlace(const APMPNumericProgram& program, const APMPStatementValue& statement, APMPScope& scope,
                           APMPErrorSlot& error, int own, double& value) {
        return program.runAsShaped<Op, S>(statement, scope, error, own, value);
    }
    // The way to run each shape of each opcode that has a numeric fast path.
    template <int Opcode>
    static constexpr std::array<InPlace, kShapeCount> inPlaceShapes() {
        constexpr APMPNumericRole role = kAPMPOpcodes[Opcode].numericRole;
        if constexpr (role == APMPNumericRole::None) {
            return {};
        } else {
            // Only an assignment can store into the variable it reads.
            constexpr Shape updateSelf = role == APMPNumericRole::Assignment ? Shape::UpdateSelf : Shape::General;
            return {&runInPlace<Opcode, Shape::General>, &runInPlace<Opcode, Shape::ReadLiteral>,
                    &runInPlace<Opcode, Shape::ReadRead>, &runInPlace<Opcode, Shape::ReadOperation>,
                    &runInPlace<Opcode, updateSelf>};
        }
    }
    template <std::size_t... Opcode>
    static constexpr std::array<std::array<InPlace, kShapeCount>, APMPOpcode::kCount> inPlaceTable(
        std::index_sequence<Opcode...>) {
        return {inPlaceShapes<static_cast<int>(Opcode)>()...};
    }

    bool append(const APMPValueRef& operand, int level);
    // A Read step: Other when the variable is missing or not a number.
    template <bool kRemembered>
    [[gnu::always_inline]] static Found read(APMPScope& scope, const Step& step, double& value) {
        // The name is only made when the remembered place does not hold.
        APMPRuntimeValue* found = scope.rememberedValue(step.read->variableCache());
        if (!found) [[unlikely]] {
            if constexpr (kRemembered) return Found::NotRemembered;
            found = lookUp(scope, *step.read);
        }
        if (!found || found->kind() != APMPValueKind::Number) return Found::Other;
        value = static_cast<const APMPNumberValue*>(found)->value();
        return Found::Numbers;
    }
    static double applyLiteral(Op op, double x, double literal);
    // A read whose remembered place does not hold.
    static APMPRuntimeValue* lookUp(APMPScope& scope, const APMPStatementValue& read);

    std::vector<Step> steps_;
    std::size_t operandCount_ = 0;
    Shape shape_ = Shape::General;
    InPlace inPlace_ = nullptr;
    // What the operands' evaluations cost in all, each statement, literal and
    // literal name charged.
    std::int64_t operandCost_ = 0;
    // What a run charges for each `own` (see run): the operands' cost, with
    // the statement's own, and with the return's around it.
    std::array<std::int64_t, 3> runCost_{};
    // How deep below the statement the operands' statements nest (1: its
    // operands are statements with only literals below them).
    int depth_ = 0;
    int opcode_ = 0;
    APMPStatementValue::Runner fallback_ = nullptr;
};

[[gnu::always_inline]] inline double APMPNumericProgram::applyLiteral(Op op, double x, double literal) {
    switch (op) {
        case Op::AddLiteral: return APMPNumberRules::add(x, literal);
        case Op::SubtractLiteral: return APMPNumberRules::subtract(x, literal);
        case Op::MultiplyLiteral: return APMPNumberRules::multiply(x, literal);
        case Op::DivideLiteral: return APMPNumberRules::divide(x, literal);
        default: return APMPNumberRules::remainder(x, literal);
    }
}

template <APMPNumericProgram::Shape S, bool kRemembered>
[[gnu::always_inline]] inline APMPNumericProgram::Found APMPNumericProgram::evaluateAs(APMPScope& scope,
                                                                                       double* operands) const {
    static_assert(kMaxOperands == 2);
    if constexpr (S == Shape::ReadLiteral) {
        operands[1] = steps_[1].literal;
        return read<kRemembered>(scope, steps_[0], operands[0]);
    } else if constexpr (S == Shape::ReadRead) {
        const Found first = read<kRemembered>(scope, steps_[0], operands[0]);
        if (first != Found::Numbers) return first;
        return read<kRemembered>(scope, steps_[1], operands[1]);
    } else if constexpr (S == Shape::ReadOperation || S == Shape::UpdateSelf) {
        double x;
        const Found found = read<kRemembered>(scope, steps_[0], x);
        if (found != Found::Numbers) return found;
        operands[0] = applyLiteral(steps_[1].op, x, steps_[1].literal);
        return Found::Numbers;
    }
    return evaluateSteps<kRemembered>(scope, operands);
}

template <bool kRemembered>
[[gnu::always_inline]] inline APMPNumericProgram::Found APMPNumericProgram::evaluateSteps(APMPScope& scope,
                                                                                          double* operands) const {
    double stack[kMaxSteps];
    double* top = stack;  // the first free place
    for (const Step* step = steps_.data();; ++step) {
        switch (step->op) {
            case Op::Literal: *top++ = step->literal; break;
            case Op::Read:
                if (const Found found = read<kRemembered>(scope, *step, *top); found != Found::Numbers) return found;
                ++top;
                break;
            case Op::Add: --top; top[-1] = APMPNumberRules::add(top[-1], top[0]); break;
            case Op::Subtract: --top; top[-1] = APMPNumberRules::subtract(top[-1], top[0]); break;
            case Op::Multiply: --top; top[-1] = APMPNumberRules::multiply(top[-1], top[0]); break;
            case Op::Divide: --top; top[-1] = APMPNumberRules::divide(top[-1], top[0]); break;
            case Op::Remainder: --top; top[-1] = APMPNumberRules::remainder(top[-1], top[0]); break;
            case Op::AddLiteral:
            case Op::SubtractLiteral:
            case Op::MultiplyLiteral:
            case Op::DivideLiteral:
            case Op::RemainderLiteral: top[-1] = applyLiteral(step->op, top[-1], step->literal); break;
            case Op::Negate: top[-1] = APMPNumberRules::negate(top[-1], 0); break;
            case Op::End:
                operands[0] = stack[0];
                if (operandCount_ == 2) operands[1] = stack[1];
                return Found::Numbers;
        }
    }
}

template <int Op, APMPNumericProgram::Shape S, bool kRemembered>
[[gnu::always_inline]] inline bool APMPNumericProgram::runAsShaped(const APMPStatementValue& statement,
                                                                   APMPScope& scope, APMPErrorSlot& error, int own,
                                                                   double& value) const {
    APMPInstructionCounter& counter = scope.counter();
    double operands[kMaxOperands] = {};
    // The statement's own count and the operands' fit under the limit, and
    // its own level and theirs under the nesting limit: no evaluation on the
    // way could have failed.
    const std::int64_t cost = runCost_[static_cast<std::size_t>(own)];
    if (!counter.fits(error, cost, own + depth_)) [[unlikely]] return false;
    if constexpr (S == Shape::UpdateSelf && kRemembered) {
        // The read and the assignment name one variable from one scope, so
        // the assignment's remembered place serves the read too.
        APMPRuntimeValue* found = scope.rememberedValue(statement.variableCache());
        if (!found) [[unlikely]] return runLookingUp<Op, S>(statement, scope, error, own, value);
        if (found->kind() != APMPValueKind::Number) [[unlikely]] return false;
        const double x = static_cast<const APMPNumberValue*>(found)->value();
        operands[0] = applyLiteral(steps_[1].op, x, steps_[1].literal);
    } else if (const Found found = evaluateAs<S, kRemembered>(scope, operands); found != Found::Numbers) [[unlikely]] {
        if constexpr (kRemembered) {
            if (found == Found::NotRemembered) return runLookingUp<Op, S>(statement, scope, error, own, value);
        }
        return false;
    }
    counter.charge(cost);
    const double x = operands[0];
    [[maybe_unused]] const double y = operands[1];
    if constexpr (kAPMPOpcodes[Op].numericRole == APMPNumericRole::Assignment) {
        value = x;
        if (!scope.assignNumberInPlaceIfRemembered(x, statement.variableCache())) [[unlikely]] {
            return assignLookingUp(statement, scope, error, x);
        }
    } else {
        value = APMPApplyToNumbers<Op>(x, y);
    }
    return true;
}

constexpr bool APMPNumericProgram::isComparisonOpcode(int opcode) {
    return opcode >= 0 && opcode < APMPOpcode::kCount &&
           kAPMPOpcodes[static_cast<std::size_t>(opcode)].numericRole == APMPNumericRole::Comparison;
}
