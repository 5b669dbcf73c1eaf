#pragma once

#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPNumericProgram.h"
#include "analytics/script/APMPRuntimeValue.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStatementValue.h"
#include "analytics/script/APMPUndefinedValue.h"

class APMPArrayValue;

// Entered for as long as a statement runs, however it is left: the nesting
// depth, and the counter that allocations on this thread are charged to.
struct APMPRunningStatement {
    APMPInstructionCounter& counter;
    APMPInstructionCounter* const outer;
    explicit APMPRunningStatement(APMPInstructionCounter& c) : counter(c), outer(APMPInstructionCounter::current) {
        APMPInstructionCounter::current = &c;
        ++counter.depth;
    }
    ~APMPRunningStatement() {
        --counter.depth;
        APMPInstructionCounter::current = outer;
    }
    APMPRunningStatement(const APMPRunningStatement&) = delete;
    APMPRunningStatement& operator=(const APMPRunningStatement&) = delete;
};

// Entry points of evaluation.
class APMPEvaluator {
public:
    // Counts the evaluation against the instruction limit, then evaluates
    // the value: a statement runs its opcode, anything else is itself.
    static APMPValueRef evaluateStatement(const APMPValueRef& value, APMPScope& scope, APMPErrorSlot& error) {
        // Most evaluations are of literals; they stay inline.
        if (error) return APMPUndefined();
        if (value->kind() != APMPValueKind::Statement) return countLiteral(scope, error) ? value : APMPUndefined();
        const auto& statement = static_cast<const APMPStatementValue&>(*value);
        if (!scope.counter().chargeOne(error, statement.cost())) return APMPUndefined();
        APMPResult result;
        runStatementInto(statement, scope, error, result);
        return std::move(result).boxed();
    }
    // evaluateStatement, leaving a number result unboxed.
    static void evaluateInto(const APMPValueRef& value, APMPScope& scope, APMPErrorSlot& error,
                             APMPResult& result) {
        if (evaluateNumericInto(value, scope, error, result)) return;
        evaluateOrdinaryInto(value, scope, error, result);
    }
    // The first half of evaluateInto: evaluateNumericInPlace, with the
    // result given as evaluateInto gives it. False: nothing was done.
    static bool evaluateNumericInto(const APMPValueRef& value, APMPScope& scope, APMPErrorSlot& error,
                                    APMPResult& result, int own = 1) {
        double number;
        if (!evaluateNumericInPlace(value, scope, error, number, own)) return false;
        if (error) [[unlikely]] {
            result.object = APMPUndefined();
        } else if (static_cast<const APMPStatementValue&>(*value).numericProgram()->isComparison()) {
            result.object = APMPBooleanValue::booleanValueWithBool(number != 0);
        } else {
            result.setNumber(number);
        }
        return true;
    }
    // The second half: the evaluation counted, then the statement's runner.
    static void evaluateOrdinaryInto(const APMPValueRef& value, APMPScope& scope, APMPErrorSlot& error,
                                     APMPResult& result) {
        if (error) {
            result.object = APMPUndefined();
        } else if (value->kind() != APMPValueKind::Statement) {
            result.object = countLiteral(scope, error) ? value : APMPUndefined();
        } else if (const auto& statement = static_cast<const APMPStatementValue&>(*value);
                   scope.counter().chargeOne(error, statement.cost())) {
            runStatementInto(statement, scope, error, result);
        } else {
            result.object = APMPUndefined();
        }
    }
    // A statement with a numeric program, evaluated in place: its count, its
    // nesting level and its operands without a call to its runner, and no
    // value made. Answers false, with nothing counted or changed, for any
    // other value and whenever the ordinary way must do it. Otherwise
    // `number` is the result (1 or 0 for a comparison) unless the error is
    // set. `own` counts the evaluations, each with its nesting level, that
    // lead straight to this one and are still to be made with it (see
    // APMPNumericProgram::run): 1, the statement's own.
    static bool evaluateNumericInPlace(const APMPValueRef& value, APMPScope& scope, APMPErrorSlot& error,
                                       double& number, int own = 1) {
        if (value->kind() != APMPValueKind::Statement) return false;
        const auto& statement = static_cast<const APMPStatementValue&>(*value);
        const APMPNumericProgram* program = statement.numericProgram();
        return program && program->run(statement, scope, error, own, number);
    }
    // Evaluates a condition and takes its truth value (false after an
    // error), with a number or comparison result never made into a value.
    static bool evaluateTruth(const APMPValueRef& value, APMPScope& scope, APMPErrorSlot& error) {
        double number;
        if (evaluateNumericInPlace(value, scope, error, number)) return !error && (number > 0 || number < 0);
        APMPResult result;
        evaluateOrdinaryInto(value, scope, error, result);
        if (error) return false;
        if (result.isNumber()) return result.number > 0 || result.number < 0;
        if (const auto* boolean = APMPAs<APMPBooleanValue>(result.object.get())) return boolean->value();
        const bool truth = result.object->booleanValueOrError(error);
        return !error && truth;
    }
    // Counts one evaluation of `value`, charged what a literal costs or what
    // the statement's row of the opcode table says; past the instruction
    // limit (error 18) or the run's allocation bound (error 20) answers false
    // with the error set.
    static bool countEvaluation(const APMPRuntimeValue& value, APMPScope& scope, APMPErrorSlot& error) {
        return scope.counter().chargeOne(error, costOf(value));
    }
    // countEvaluation of a value known to be a literal.
    static bool countLiteral(APMPScope& scope, APMPErrorSlot& error) {
        return scope.counter().chargeOne(error, kAPMPEvaluationCost);
    }
    static std::int64_t costOf(const APMPRuntimeValue& value) {
        return value.kind() == APMPValueKind::Statement ? static_cast<const APMPStatementValue&>(value).cost()
                                                         : kAPMPEvaluationCost;
    }
    // Runs a statement already counted: its opcode's evaluator.
    static APMPValueRef runStatement(const APMPValueRef& statement, APMPScope& scope, APMPErrorSlot& error);
    static void runStatementInto(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error,
                                 APMPResult& result) {
        APMPInstructionCounter& counter = scope.counter();
        if (!counter.mayNest(error)) [[unlikely]] {
            result.object = APMPUndefined();
            return;
        }
        const APMPRunningStatement running(counter);
        statement.run(scope, error, result);
        if (error) [[unlikely]] result.object = APMPUndefined();
    }
    // Runs statements in order; stops at the first error (undefined) or the
    // first control value (the result); otherwise the last value.
    static APMPValueRef executeStatements(APMPValueSpan statements, APMPScope& scope, APMPErrorSlot& error);
    static void executeStatementsInto(APMPValueSpan statements, APMPScope& scope, APMPErrorSlot& error,
                                      APMPResult& result);
    // Runs an array value's slots (holes as undefined) as a statement list.
    static APMPValueRef executeStatementList(const APMPArrayValue& list, APMPScope& scope, APMPErrorSlot& error);
};

// Evaluates each value in order and collects the results; a failing
// evaluation's result is appended too, then it stops. Answers whether no error
// was set.
bool APMPEvaluateStatements(APMPValueSpan values, APMPScope& scope, APMPErrorSlot& error, APMPValueList& results);

// Calls the method `name` of a value from its table of handlers: error 17 for
// a name the table lacks; otherwise the arguments are evaluated in order and
// the handler gets their values. Undefined whenever an error is set.
template <class Handlers, class Subject>
APMPValueRef APMPCallMethod(const Handlers& handlers, const std::u16string& name, Subject& subject,
                            APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    const auto handler = handlers.find(name);
    if (handler == handlers.end()) {
        APMPSetError(error, kAPMPErrorUnknownMethod);
        return APMPUndefined();
    }
    APMPValueList values;
    if (!APMPEvaluateStatements(arguments, scope, error, values)) return APMPUndefined();
    APMPValueRef result = handler->second(subject, values, scope, error);
    return error ? APMPUndefined() : result;
}

// Argument-count checks; each sets error 9 and answers false on a mismatch.
bool APMPCheckArgumentCount(std::size_t count, std::size_t required, APMPErrorSlot& error);
bool APMPCheckMinimumArgumentCount(std::size_t count, std::size_t minimum, APMPErrorSlot& error);
bool APMPCheckMaximumArgumentCount(std::size_t count, std::size_t maximum, APMPErrorSlot& error);
