#pragma once

#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPRuntimeValue.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPUndefinedValue.h"

class APMPArrayValue;
class APMPStatementValue;

// Entry points of evaluation.
class APMPEvaluator {
public:
    // Counts the evaluation against the instruction limit, then evaluates
    // the value: a statement runs its opcode, anything else is itself.
    static APMPValueRef evaluateStatement(const APMPValueRef& value, APMPScope& scope, APMPErrorSlot& error) {
        // Most evaluations are of literals; they stay inline.
        if (error) return APMPUndefined();
        APMPInstructionCounter& counter = scope.counter();
        if (counter.count >= kAPMPInstructionLimit || counter.allocatedBytes > kAPMPMaxAllocationPerRun) {
            APMPSetError(error, counter.count >= kAPMPInstructionLimit ? kAPMPErrorInstructionLimit
                                                                        : kAPMPErrorValueTooLarge);
            return APMPUndefined();
        }
        ++counter.count;
        if (value->kind() != APMPValueKind::Statement) return value;
        return runStatement(value, scope, error);
    }
    // Runs a statement already counted: its opcode's evaluator.
    static APMPValueRef runStatement(const APMPValueRef& statement, APMPScope& scope, APMPErrorSlot& error);
    // Runs statements in order; stops at the first error (undefined) or the
    // first control value (the result); otherwise the last value.
    static APMPValueRef executeStatements(APMPValueSpan statements, APMPScope& scope, APMPErrorSlot& error);
    // Runs an array value's slots (holes as undefined) as a statement list.
    static APMPValueRef executeStatementList(const APMPArrayValue& list, APMPScope& scope, APMPErrorSlot& error);
};

// Evaluates each value in order and collects the results; a failing
// evaluation's result is appended too, then it stops. Answers whether no error
// was set.
bool APMPEvaluateStatements(APMPValueSpan values, APMPScope& scope, APMPErrorSlot& error, APMPValueList& results);

// Argument-count checks; each sets error 9 and answers false on a mismatch.
bool APMPCheckArgumentCount(std::size_t count, std::size_t required, APMPErrorSlot& error);
bool APMPCheckMinimumArgumentCount(std::size_t count, std::size_t minimum, APMPErrorSlot& error);
bool APMPCheckMaximumArgumentCount(std::size_t count, std::size_t maximum, APMPErrorSlot& error);
