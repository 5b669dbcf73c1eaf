#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "analytics/script/APMPFunctionEvaluator.h"
#include "analytics/script/APMPHandlerCommandEvaluator.h"
#include "analytics/script/APMPStatementValue.h"

// Dispatches a statement to the evaluator that owns its opcode. One shared
// instance per process, read-only once made.
class APMPCommandRegistrar {
public:
    static APMPCommandRegistrar& sharedInstance();

    void registerEvaluator(std::unique_ptr<APMPCommandEvaluator> evaluator);
    // Counts the evaluation, then runs a statement or answers a literal.
    APMPValueRef evaluateStatement(const APMPValueRef& value, APMPScope& scope, APMPErrorSlot& error);
    // Runs a statement whose evaluation was counted already.
    static APMPValueRef runStatement(const APMPValueRef& statement, APMPScope& scope, APMPErrorSlot& error);
    APMPCommandEvaluator& evaluatorFor(const APMPStatementValue& statement) const;
    // How to run the statement: the direct runner or numeric program its
    // row of the opcode table names, when the statement has that shape,
    // else its evaluator.
    APMPStatementValue::Runner runnerFor(const APMPStatementValue& statement) const;
    // Evaluates the arguments of a call in order into `values` (at least as
    // many as there are arguments), as APMPEvaluator::evaluateInto would,
    // with literals and variable reads done in place and numbers unboxed.
    // False, with the error set, when one failed; the rest are then not
    // evaluated.
    static bool evaluateArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error,
                                  APMPResult* values);
    // Evaluates `statement` when it is a return of a value ("36" with one
    // argument) into the value it returns, as evaluating it and taking the
    // data of its control value would, without making the control value.
    // Answers false, evaluating nothing, for any other statement.
    static bool evaluateReturnedValue(const APMPValueRef& statement, APMPScope& scope, APMPErrorSlot& error,
                                      APMPResult& data);
    // Whether statements whose way is chosen from now on may take the direct
    // runners and numeric programs (the default), or must all go through
    // their evaluators. Both ways count, fail and answer alike; the fuzzer
    // runs each program both ways and compares. Not for use while another
    // thread runs statements.
    static void setDirectPathsEnabled(bool enabled);
    // The handler of an opcode (its row of the opcode table).
    APMPHandlerCommandEvaluator::Handler handlerFor(int opcode) const;

private:
    APMPCommandRegistrar();
    // runnerFor without the numeric programs.
    APMPStatementValue::Runner ordinaryRunnerFor(const APMPStatementValue& statement) const;

    std::vector<std::unique_ptr<APMPCommandEvaluator>> owned_;
    std::unordered_map<std::u16string, APMPCommandEvaluator*> _commandEvaluators;
    std::array<APMPCommandEvaluator*, APMPOpcode::kCount> byOpcode_{};
    APMPFunctionEvaluator _functionEvaluator;
};
