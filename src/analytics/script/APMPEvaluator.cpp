/*
 * Runs statement lists and argument lists through the evaluator, and checks argument counts. The
 * run and execute functions fill an APMPResult, which can hold a number unboxed, and box it only
 * at the end. executeStatementsInto stops at the first error or control value, so a control value
 * is handed up to its caller. APMPEvaluateStatements evaluates arguments in order for
 * APMPCallMethod. The three count checks set error 9 through APMPSetError, which never replaces an
 * earlier error.
 */
#include "analytics/script/APMPEvaluator.h"

#include <utility>

#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPCommandRegistrar.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPUndefinedValue.h"

APMPValueRef APMPEvaluator::runStatement(const APMPValueRef& statement, APMPScope& scope, APMPErrorSlot& error) {
    APMPResult result;
    // The cast is unchecked, so the value must be a statement that has already been counted.
    runStatementInto(static_cast<const APMPStatementValue&>(*statement), scope, error, result);
    return std::move(result).boxed();
}

void APMPEvaluator::executeStatementsInto(APMPValueSpan statements, APMPScope& scope, APMPErrorSlot& error,
                                          APMPResult& result) {
    // An empty list answers undefined.
    result.object = APMPUndefined();
    for (const APMPValueRef& statement : statements) {
        evaluateInto(statement, scope, error, result);
        if (error) {
            // A partial result is dropped, so after an error callers always see undefined.
            result.object = APMPUndefined();
            return;
        }
        // A number result is unboxed and can never be a control value, so isNumber is tested
        // before object is read. A control value ends the list and becomes its result.
        if (!result.isNumber() && result.object->kind() == APMPValueKind::Control) return;
    }
}

APMPValueRef APMPEvaluator::executeStatements(APMPValueSpan statements, APMPScope& scope, APMPErrorSlot& error) {
    APMPResult result;
    executeStatementsInto(statements, scope, error, result);
    return std::move(result).boxed();
}

APMPValueRef APMPEvaluator::executeStatementList(const APMPArrayValue& list, APMPScope& scope, APMPErrorSlot& error) {
    // A copy of the slots: the statements may change the list while it runs.
    const APMPValueList statements = list.allElements();
    return executeStatements(statements, scope, error);
}

bool APMPEvaluateStatements(APMPValueSpan values, APMPScope& scope, APMPErrorSlot& error, APMPValueList& results) {
    // Reserves room for the appended results, since the list may already hold earlier values.
    results.reserve(results.size() + values.size());
    for (const APMPValueRef& value : values) {
        results.push_back(APMPEvaluator::evaluateStatement(value, scope, error));
        if (error) return false;
    }
    // Also false when the error was set on entry, because every evaluation then does nothing.
    return !error;
}

bool APMPCheckArgumentCount(std::size_t count, std::size_t required, APMPErrorSlot& error) {
    // Example: count 2 with required 3 sets error 9 and answers false.
    if (count == required) return true;
    APMPSetError(error, kAPMPErrorArgumentCount);
    return false;
}

bool APMPCheckMinimumArgumentCount(std::size_t count, std::size_t minimum, APMPErrorSlot& error) {
    if (count >= minimum) return true;
    APMPSetError(error, kAPMPErrorArgumentCount);
    return false;
}

bool APMPCheckMaximumArgumentCount(std::size_t count, std::size_t maximum, APMPErrorSlot& error) {
    if (count <= maximum) return true;
    APMPSetError(error, kAPMPErrorArgumentCount);
    return false;
}
