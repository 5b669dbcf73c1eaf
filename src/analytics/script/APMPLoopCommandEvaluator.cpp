/*
 * Implements the Loop opcodes: while and do-while, counted loops with fresh per-iteration scopes,
 * and key or value iteration. Each handler evaluates its own operands and turns the body operand
 * into a statement list once. Each iteration then runs that list through runBody. runBody
 * evaluates numeric statements without boxing them and watches for break and return control
 * values. A loop's value is undefined unless a return leaves it, in which case the return's
 * control value is passed out as the loop's value.
 */
#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPLoopCommandEvaluator.h"
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPControlValue.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"

namespace {

APMPValueRef evaluate(const APMPValueRef& statement, APMPScope& scope, APMPErrorSlot& error) {
    return APMPEvaluator::evaluateStatement(statement, scope, error);
}

// The body of a loop, taken once before the first iteration.
bool bodyStatements(const APMPValueRef& body, APMPValueList& statements, APMPErrorSlot& error) {
    // Anything other than an array as the body sets the argument-kind error, and the loop does not
    // run.
    const auto* list = APMPAs<APMPArrayValue>(body.get());
    if (!list) {
        APMPSetError(error, kAPMPErrorArgumentKind);
        return false;
    }
    statements = list->allElements();
    return true;
}

// Runs one iteration's body. Answers whether the loop goes on; when it ends,
// `result` is the loop's value: a return travels out, a break or an error
// ends it with undefined.
[[gnu::always_inline]] inline bool runBody(const APMPValueList& statements, APMPScope& scope, APMPErrorSlot& error, APMPValueRef& result) {
    // An iteration's value is dropped unless it is a control value, so a
    // number it ends with is never boxed.
    APMPResult value;
    for (const APMPValueRef& statement : statements) {
        double number;
        // A statement the evaluator settles as a plain number is done here and its number
        // discarded. An error it raises still ends the loop.
        if (APMPEvaluator::evaluateNumericInPlace(statement, scope, error, number)) {
            if (error) return false;
            continue;
        }
        APMPEvaluator::evaluateOrdinaryInto(statement, scope, error, value);
        if (error) return false;
        // Any other control kind ends only this iteration: the remaining statements are skipped
        // and the loop goes on.
        if (const auto* control = APMPAs<APMPControlValue>(value.object.get())) {
            if (control->type() == APMPControlValue::Type::Break) return false;
            if (control->type() == APMPControlValue::Type::Return) {
                result = std::move(value.object);
                return false;
            }
            return true;
        }
    }
    return true;
}

[[gnu::always_inline]] inline bool truthOf(const APMPValueRef& statement, APMPScope& scope, APMPErrorSlot& error) {
    return APMPEvaluator::evaluateTruth(statement, scope, error);
}

// Evaluates a statement whose value is not used (a loop's update).
[[gnu::always_inline]] inline void evaluateForEffect(const APMPValueRef& statement, APMPScope& scope, APMPErrorSlot& error) {
    double number;
    // If the numeric path does not take the statement, it is evaluated in full and the value
    // dropped. Errors stay in the slot for the caller's check.
    if (APMPEvaluator::evaluateNumericInPlace(statement, scope, error, number)) return;
    APMPResult ignored;
    APMPEvaluator::evaluateInto(statement, scope, error, ignored);
}

// Existing assigns each item to a name in the caller's scope. Constant and Variable give each
// iteration a child scope with an immutable or a mutable binding.
enum class Binding { Existing, Constant, Variable };

APMPValueRef iterate(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error, bool overValues,
                     Binding binding) {
    // The three operands are evaluated in order, and errors from any of them are caught by the
    // single check that follows.
    APMPValueRef nameValue = evaluate(arguments[0], scope, error);
    APMPValueRef collection = evaluate(arguments[1], scope, error);
    APMPValueRef bodyValue = evaluate(arguments[2], scope, error);
    if (error) return APMPUndefined();
    const std::u16string name = nameValue->stringValueOrError(error);
    if (error) return APMPUndefined();
    APMPValueList body;
    if (!bodyStatements(bodyValue, body, error)) return APMPUndefined();

    // Items are fixed before the first iteration. A text's items are made one
    // at a time, as a long text would otherwise need one value per unit up
    // front.
    APMPValueList items;
    std::u16string units;
    bool overText = false;
    // A text yields one-unit strings when iterating values and index strings when iterating keys.
    // For example, "ab" gives "a" and "b", or "0" and "1".
    if (const auto* text = APMPAs<APMPStringValue>(collection.get())) {
        units = text->value();
        overText = true;
    } else if (const auto* array = APMPAs<APMPArrayValue>(collection.get())) {
        if (overValues) {
            items = array->allElements();
        } else {
            for (std::u16string& key : array->allPropertyNames()) items.push_back(APMPString(std::move(key)));
        }
    } else if (overValues) {
        APMPSetError(error, kAPMPErrorNotIterable);
        return APMPUndefined();
    } else if (const auto* map = APMPAs<APMPMapValue>(collection.get())) {
        for (std::u16string& key : map->allPropertyNames()) items.push_back(APMPString(std::move(key)));
    } else if (const auto* function = APMPAs<APMPFunctionValue>(collection.get())) {
        for (std::u16string& key : function->allPropertyNames()) items.push_back(APMPString(std::move(key)));
    }
    const std::size_t count = overText ? units.size() : items.size();
    auto itemAt = [&](std::size_t i) -> APMPValueRef {
        if (!overText) return items[i];
        return overValues ? APMPString(std::u16string(1, units[i]))
                          : APMPString(APMPNumberToString(static_cast<double>(i)));
    };

    APMPValueRef result = APMPUndefined();
    for (std::size_t i = 0; i < count; ++i) {
        APMPValueRef item = itemAt(i);
        // The iteration starts in the caller's scope. Only the Constant and Variable bindings
        // replace it with a fresh child scope.
        Ref<APMPScope> iteration(&scope);
        switch (binding) {
            case Binding::Existing: scope.setValue(item, name); break;
            case Binding::Constant:
                iteration = scope.createChildScope();
                iteration->addImmutableValue(item, name);
                break;
            case Binding::Variable:
                iteration = scope.createChildScope();
                iteration->addValue(item, name);
                break;
        }
        // An error ends the loop with undefined. A break also gives undefined, because result was
        // never set, and a return gives its control value.
        if (!runBody(body, *iteration, error, result)) return error ? APMPUndefined() : result;
    }
    return APMPUndefined();
}

}  // namespace

APMPValueRef APMPLoopOpcodes::whileLoop(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    // Operands are the condition [0], the update [1], a run-first flag [2] and the body [3]. A
    // true flag runs the body once before the condition is first tested, as a do-while does.
    const bool runFirst = truthOf(arguments[2], scope, error);
    if (error) return APMPUndefined();
    APMPValueList body;
    if (!bodyStatements(evaluate(arguments[3], scope, error), body, error)) return APMPUndefined();
    APMPValueRef result = APMPUndefined();
    // The update is not evaluated after this unconditional first run, only after runs that the
    // condition allowed.
    if (runFirst && !runBody(body, scope, error, result)) return error ? APMPUndefined() : result;
    while (truthOf(arguments[0], scope, error)) {
        if (!runBody(body, scope, error, result)) return error ? APMPUndefined() : result;
        evaluateForEffect(arguments[1], scope, error);
        if (error) return APMPUndefined();
    }
    return APMPUndefined();
}

// Operands are an array of loop variable names [0], the condition [1], the update [2] and the body
// [3]. The variables' starting values are read from the enclosing scope.
APMPValueRef APMPLoopOpcodes::countedLoop(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    APMPValueRef namesValue = evaluate(arguments[0], scope, error);
    if (error) return APMPUndefined();
    const auto* namesList = APMPAs<APMPArrayValue>(namesValue.get());
    if (!namesList) {
        APMPSetError(error, kAPMPErrorArgumentKind);
        return APMPUndefined();
    }
    APMPValueList body;
    if (!bodyStatements(evaluate(arguments[3], scope, error), body, error)) return APMPUndefined();
    std::vector<std::u16string> names;
    for (const APMPValueRef& name : namesList->allElements()) {
        names.push_back(name->stringValueOrError(error));
        if (error) return APMPUndefined();
    }
    // Each iteration gets a scope of its own holding copies of the loop
    // variables, so that functions made in the body keep that iteration's
    // values.
    Ref<APMPScope> iteration = scope.createChildScope();
    for (const std::u16string& name : names) iteration->addValue(scope.valueForName(name), name);
    APMPValueRef result = APMPUndefined();
    while (truthOf(arguments[1], *iteration, error)) {
        if (!runBody(body, *iteration, error, result)) return error ? APMPUndefined() : result;
        // After each run, the current values are copied into a new child of the outer scope, and
        // only then does the update run there. For example, suppose a body closure captured scope
        // A while i is 0. The next scope B also starts with i at 0, and the update makes it 1 in B
        // only, so A keeps 0.
        Ref<APMPScope> next = scope.createChildScope();
        for (const std::u16string& name : names) next->addValue(iteration->valueForName(name), name);
        iteration = std::move(next);
        evaluateForEffect(arguments[2], *iteration, error);
        if (error) return APMPUndefined();
    }
    return APMPUndefined();
}

// The six entry points differ only in keys or values and in how the item is bound.
APMPValueRef APMPLoopOpcodes::keysAssigning(APMPValueSpan a, APMPScope& s, APMPErrorSlot& e) {
    return iterate(a, s, e, false, Binding::Existing);
}
APMPValueRef APMPLoopOpcodes::keysConstant(APMPValueSpan a, APMPScope& s, APMPErrorSlot& e) {
    return iterate(a, s, e, false, Binding::Constant);
}
APMPValueRef APMPLoopOpcodes::keysVariable(APMPValueSpan a, APMPScope& s, APMPErrorSlot& e) {
    return iterate(a, s, e, false, Binding::Variable);
}
APMPValueRef APMPLoopOpcodes::valuesAssigning(APMPValueSpan a, APMPScope& s, APMPErrorSlot& e) {
    return iterate(a, s, e, true, Binding::Existing);
}
APMPValueRef APMPLoopOpcodes::valuesConstant(APMPValueSpan a, APMPScope& s, APMPErrorSlot& e) {
    return iterate(a, s, e, true, Binding::Constant);
}
APMPValueRef APMPLoopOpcodes::valuesVariable(APMPValueSpan a, APMPScope& s, APMPErrorSlot& e) {
    return iterate(a, s, e, true, Binding::Variable);
}

APMPLoopCommandEvaluator::APMPLoopCommandEvaluator() : APMPHandlerCommandEvaluator(APMPOpcodeFamily::Loop) {}
