/*
 * Implements the control-family opcode handlers. These receive their arguments unevaluated and
 * choose what to evaluate, and when, through APMPEvaluator. Break, continue and return come out as
 * control values: switch consumes a break, sequence rejects all three, and the rest pass them on.
 * Function expressions and declarations share makeFunction, which keeps the current scope as the
 * closure. Errors travel in the shared slot and end a handler with undefined.
 */
#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPControlCommandEvaluator.h"
#include "analytics/script/APMPControlValue.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPObjectManager.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

namespace {

APMPValueRef evaluate(const APMPValueRef& statement, APMPScope& scope, APMPErrorSlot& error) {
    return APMPEvaluator::evaluateStatement(statement, scope, error);
}

bool isControl(const APMPValueRef& value, APMPControlValue::Type type) {
    const auto* control = APMPAs<APMPControlValue>(value.get());
    return control && control->type() == type;
}

// Arguments are the name (read unevaluated), then an expression giving an array of parameter-name
// strings, then the body statements, stored unevaluated. For example, ("f", ["x","y"], s1, s2)
// makes f(x, y) with body s1, s2. A non-string name or parameter, or a non-array list, answers
// null with the error set.
Ref<APMPFunctionValue> makeFunction(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    std::u16string name = arguments[0]->stringValueOrError(error);
    if (error) return nullptr;
    APMPValueRef parameterList = evaluate(arguments[1], scope, error);
    if (error) return nullptr;
    const auto* parameters = APMPAs<APMPArrayValue>(parameterList.get());
    if (!parameters) {
        APMPSetError(error, kAPMPErrorArgumentKind);
        return nullptr;
    }
    std::vector<std::u16string> names;
    for (const APMPValueRef& parameter : parameters->allElements()) {
        names.push_back(parameter->stringValueOrError(error));
        if (error) return nullptr;
    }
    return APMPObjectManager::functionValueWithFunctionName(std::move(name), std::move(names),
                                                            APMPValueList(arguments.begin() + 2, arguments.end()),
                                                            Ref<APMPScope>(&scope));
}

}  // namespace

// Runs the statements in a fresh child scope, so names declared inside do not reach the enclosing
// scope.
APMPValueRef APMPControlOpcodes::block(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    Ref<APMPScope> child = scope.createChildScope();
    return APMPEvaluator::executeStatements(arguments, *child, error);
}

// The one argument must evaluate to an array of statements, which run in the current scope, not a
// child scope.
APMPValueRef APMPControlOpcodes::runList(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    APMPValueRef list = evaluate(arguments[0], scope, error);
    if (error) return APMPUndefined();
    const auto* array = APMPAs<APMPArrayValue>(list.get());
    if (!array) {
        APMPSetError(error, kAPMPErrorArgumentKind);
        return APMPUndefined();
    }
    return APMPEvaluator::executeStatementList(*array, scope, error);
}

// The arguments become the elements as they are, unevaluated.
APMPValueRef APMPControlOpcodes::listLiteral(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot&) {
    return APMPObjectManager::arrayValueWithArray(APMPValueList(arguments.begin(), arguments.end()), scope);
}

// All three arguments are evaluated before the error is checked once. The name must be a string
// and the list an array.
APMPValueRef APMPControlOpcodes::methodCall(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    APMPValueRef target = evaluate(arguments[0], scope, error);
    APMPValueRef name = evaluate(arguments[1], scope, error);
    APMPValueRef list = evaluate(arguments[2], scope, error);
    if (error) return APMPUndefined();
    const auto* method = APMPAs<APMPStringValue>(name.get());
    const auto* array = APMPAs<APMPArrayValue>(list.get());
    if (!method || !array) {
        APMPSetError(error, kAPMPErrorArgumentKind);
        return APMPUndefined();
    }
    const APMPValueList callArguments = array->allElements();
    return target->applyWithName(method->value(), callArguments, scope, error);
}

APMPValueRef APMPControlOpcodes::breakStatement(APMPValueSpan, APMPScope&, APMPErrorSlot&) {
    return APMPControlValue::breakValue();
}

APMPValueRef APMPControlOpcodes::continueStatement(APMPValueSpan, APMPScope&, APMPErrorSlot&) {
    return APMPControlValue::continueValue();
}

// With no argument the return carries undefined.
APMPValueRef APMPControlOpcodes::returnStatement(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    APMPValueRef data = arguments.empty() ? APMPUndefined() : evaluate(arguments[0], scope, error);
    if (error) return APMPUndefined();
    return APMPControlValue::returnValueWithData(std::move(data));
}

// Answers the last result, or an empty reference when there are no arguments. Any control value
// among the results is an argument-kind error.
APMPValueRef APMPControlOpcodes::sequence(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    APMPValueRef result;
    for (const APMPValueRef& argument : arguments) {
        result = evaluate(argument, scope, error);
        if (error) return APMPUndefined();
        if (result->kind() == APMPValueKind::Control) {
            APMPSetError(error, kAPMPErrorArgumentKind);
            return APMPUndefined();
        }
    }
    return result;
}

// Argument 1 is the then branch and argument 2 the else branch. For example, if(false, a) has size
// 2, so branch 2 is out of range and the answer is undefined. A chosen value that is an array runs
// as a statement list in the current scope.
APMPValueRef APMPControlOpcodes::ifStatement(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    APMPValueRef condition = evaluate(arguments[0], scope, error);
    if (error) return APMPUndefined();
    const bool truth = condition->booleanValueOrError(error);
    if (error) return APMPUndefined();
    const std::size_t branch = truth ? 1 : 2;
    if (branch >= arguments.size()) return APMPUndefined();
    APMPValueRef chosen = evaluate(arguments[branch], scope, error);
    if (error) return APMPUndefined();
    if (const auto* list = APMPAs<APMPArrayValue>(chosen.get())) {
        return APMPEvaluator::executeStatementList(*list, scope, error);
    }
    return chosen;
}

// Unlike ifStatement there is no bound check, so both branches must be present. The chosen value
// is returned as it is.
APMPValueRef APMPControlOpcodes::conditional(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    APMPValueRef condition = evaluate(arguments[0], scope, error);
    if (error) return APMPUndefined();
    const bool truth = condition->booleanValueOrError(error);
    if (error) return APMPUndefined();
    return evaluate(arguments[truth ? 1 : 2], scope, error);
}

// Labels are evaluated lazily and compared strictly. After a match, later bodies run without
// testing their labels, falling through until a body ends the switch. A body list one longer than
// the case list ends in a default body, which runs after fall-through or when no label matched.
// Non-array lists report an argument-count error.
APMPValueRef APMPControlOpcodes::switchStatement(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    APMPValueRef discriminant = evaluate(arguments[0], scope, error);
    APMPValueRef caseList = evaluate(arguments[1], scope, error);
    APMPValueRef bodyList = evaluate(arguments[2], scope, error);
    if (error) return APMPUndefined();
    const auto* casesArray = APMPAs<APMPArrayValue>(caseList.get());
    const auto* bodiesArray = APMPAs<APMPArrayValue>(bodyList.get());
    if (!casesArray || !bodiesArray) {
        APMPSetError(error, kAPMPErrorArgumentCount);
        return APMPUndefined();
    }
    const APMPValueList cases = casesArray->allElements();
    const APMPValueList bodies = bodiesArray->allElements();
    // Answers whether the switch ends here, with `result` as its value.
    APMPValueRef result = APMPUndefined();
    // True when the switch stops. A break leaves result undefined; any other control value becomes
    // the result, so enclosing loops or functions can act on it.
    auto runBody = [&](const APMPValueRef& body) {
        APMPValueRef value = evaluate(body, scope, error);
        if (error) return true;
        if (isControl(value, APMPControlValue::Type::Break)) return true;
        if (value->kind() == APMPValueKind::Control) {
            result = value;
            return true;
        }
        return false;
    };
    bool matched = false;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!matched) {
            APMPValueRef label = evaluate(cases[i], scope, error);
            if (error) return APMPUndefined();
            matched = APMPStrictEquals(*label, *discriminant, error);
            if (error) return APMPUndefined();
            if (!matched) continue;
        }
        // A case with no body at its index simply falls through.
        if (i < bodies.size() && runBody(bodies[i])) return error ? APMPUndefined() : result;
    }
    if (bodies.size() == cases.size() + 1 && runBody(bodies.back())) return error ? APMPUndefined() : result;
    return APMPUndefined();
}

APMPValueRef APMPControlOpcodes::functionExpression(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    Ref<APMPFunctionValue> function = makeFunction(arguments, scope, error);
    if (!function) return APMPUndefined();
    return function;
}

// Also binds the function under its name in the current scope. Since that scope is the closure,
// the body can find itself by name.
APMPValueRef APMPControlOpcodes::functionDeclaration(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    Ref<APMPFunctionValue> function = makeFunction(arguments, scope, error);
    if (!function) return APMPUndefined();
    scope.setValue(function, function->functionName());
    return function;
}

APMPControlCommandEvaluator::APMPControlCommandEvaluator() : APMPHandlerCommandEvaluator(APMPOpcodeFamily::Control) {}
