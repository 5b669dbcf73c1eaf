#include "analytics/script/APMPEvaluator.h"

#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPCommandRegistrar.h"
#include "analytics/script/APMPUndefinedValue.h"

APMPValueRef APMPEvaluator::runStatement(const APMPValueRef& statement, APMPScope& scope, APMPErrorSlot& error) {
    return APMPCommandRegistrar::runStatement(statement, scope, error);
}

APMPValueRef APMPEvaluator::executeStatements(APMPValueSpan statements, APMPScope& scope, APMPErrorSlot& error) {
    APMPValueRef result = APMPUndefined();
    for (const APMPValueRef& statement : statements) {
        result = evaluateStatement(statement, scope, error);
        if (error) return APMPUndefined();
        if (result->kind() == APMPValueKind::Control) return result;
    }
    return result;
}

APMPValueRef APMPEvaluator::executeStatementList(const APMPArrayValue& list, APMPScope& scope, APMPErrorSlot& error) {
    // A copy of the slots: the statements may change the list while it runs.
    const APMPValueList statements = list.allElements();
    return executeStatements(statements, scope, error);
}

bool APMPEvaluateStatements(APMPValueSpan values, APMPScope& scope, APMPErrorSlot& error, APMPValueList& results) {
    results.reserve(results.size() + values.size());
    for (const APMPValueRef& value : values) {
        results.push_back(APMPEvaluator::evaluateStatement(value, scope, error));
        if (error) return false;
    }
    return !error;
}

bool APMPCheckArgumentCount(std::size_t count, std::size_t required, APMPErrorSlot& error) {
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
