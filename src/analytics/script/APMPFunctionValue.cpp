/*
 * Runs script functions and gives native subclasses a common callable base. A call evaluates its
 * arguments in the caller's scope, binds them as parameters in a child of the defining scope, runs
 * the body and turns a return control value into the plain result. Finished call scopes are kept
 * on a per-function stack of spares so that later calls can reuse them. Sweeping an unmarked
 * function empties it, and the run path then yields undefined.
 */
#include "analytics/script/APMPFunctionValue.h"

#include <array>
#include <cmath>

#include "analytics/script/APMPCommandRegistrar.h"
#include "analytics/script/APMPControlValue.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPNameTable.h"
#include "analytics/script/APMPOwnProperty.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStatementValue.h"
#include "analytics/script/APMPUndefinedValue.h"

// Parameter hashes and interned atoms are computed once here so that each call builds parameter
// names without rehashing. callLayout_ gets a fresh serial shared by every call scope of this
// function.
APMPFunctionValue::APMPFunctionValue(std::u16string functionName, std::vector<std::u16string> parameterNames,
                                     APMPValueList statements, Ref<APMPScope> definingScope)
    : APMPRuntimeValue(kKind),
      _functionName(std::move(functionName)),
      _parameters(std::move(parameterNames)),
      _statements(std::move(statements)),
      _definingScope(std::move(definingScope)),
      callLayout_(APMPScope::newSerial()) {
    for (const std::u16string& parameter : _parameters) {
        parameterHashes_.push_back(APMPName::hashOf(parameter));
        parameterAtoms_.push_back(APMPNameTable::intern(parameter));
    }
}

// Native objects get a fresh scope of their own and an empty body, so a call through the base path
// yields undefined.
APMPFunctionValue::APMPFunctionValue(std::u16string functionName)
    : APMPFunctionValue(std::move(functionName), {}, {}, makeRef<APMPScope>()) {}

APMPFunctionValue::~APMPFunctionValue() = default;

double APMPFunctionValue::doubleValueOrError(APMPErrorSlot&) const { return NAN; }

APMPValueRef APMPFunctionValue::invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    // A native subclass that does not override invokeWithArguments has all arguments evaluated
    // into a list and answers through invokeWithEvaluatedArguments, which it may override.
    if (!isScriptFunction()) {
        // A subclass may answer evaluated arguments its own way.
        APMPValueList values;
        if (!APMPEvaluateStatements(arguments, scope, error, values)) return APMPUndefined();
        return invokeWithEvaluatedArguments(values, error);
    }
    // The reference keeps this function alive even if the call drops every other one.
    Ref<APMPFunctionValue> keepAlive(this);
    APMPResult result;
    invokeInto(arguments, scope, error, result);
    return std::move(result).boxed();
}

void APMPFunctionValue::invokeInto(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error,
                                   APMPResult& result) {
    // Most calls pass a few arguments; their values stay on the stack, a
    // number unboxed, and move into the call's scope.
    constexpr std::size_t kInlineArguments = 4;
    // For example, f(a, b, c, d) evaluates into the stack array, while f(a, b, c, d, e) goes
    // through the heap list below.
    if (arguments.size() <= kInlineArguments) {
        std::array<APMPResult, kInlineArguments> values;
        if (!APMPCommandRegistrar::evaluateArguments(arguments, scope, error, values.data())) {
            result.object = APMPUndefined();
            return;
        }
        runBound(
            arguments.size(),
            [&](APMPScope& callScope, std::size_t i, const APMPName* fresh) {
                APMPResult& value = values[i];
                if (fresh) {
                    callScope.addValue(std::move(value).boxed(), *fresh);
                } else if (value.isNumber()) {
                    // The number the spare scope's slot still holds alone is
                    // changed in place: a call passing numbers allocates none.
                    callScope.setNumberAt(i, value.number);
                } else {
                    callScope.setValueAt(i, std::move(value.object));
                }
            },
            error, result);
        return;
    }
    APMPValueList values;
    if (!APMPEvaluateStatements(arguments, scope, error, values)) {
        result.object = APMPUndefined();
        return;
    }
    // These values belong to this call, so they are moved into the scope rather than copied.
    runWithArguments(values.data(), values.size(), true, error, result);
}

APMPValueRef APMPFunctionValue::invokeWithEvaluatedArguments(APMPValueSpan arguments, APMPErrorSlot& error) {
    APMPResult result;
    invokeWithEvaluatedArgumentsInto(arguments, error, result);
    return std::move(result).boxed();
}

void APMPFunctionValue::invokeWithEvaluatedArgumentsInto(APMPValueSpan arguments, APMPErrorSlot& error,
                                                         APMPResult& result) {
    Ref<APMPFunctionValue> keepAlive(this);
    // The values stay the caller's: each is copied into the call's scope.
    runWithArguments(const_cast<APMPValueRef*>(arguments.data()), arguments.size(), false, error, result);
}

void APMPFunctionValue::runWithArguments(APMPValueRef* arguments, std::size_t count, bool movable,
                                         APMPErrorSlot& error, APMPResult& result) {
    runBound(
        count,
        [&](APMPScope& callScope, std::size_t i, const APMPName* fresh) {
            // Values are moved only when the caller gave them up; invokeWithEvaluatedArgumentsInto
            // passes false, so the caller's list stays intact.
            APMPValueRef value = movable ? std::move(arguments[i]) : arguments[i];
            if (fresh) {
                callScope.addValue(std::move(value), *fresh);
            } else {
                callScope.setValueAt(i, std::move(value));
            }
        },
        error, result);
}

template <class Bind>
void APMPFunctionValue::runBound(std::size_t count, Bind&& bind, APMPErrorSlot& error, APMPResult& result) {
    // A function swept by the collector has lost its body and scope; it still
    // answers, with nothing.
    if (!_definingScope) {
        result.object = APMPUndefined();
        return;
    }
    Ref<APMPScope> callScope;
    bool keepsParameters = false;
    if (!spareCallScopes_.empty()) {
        callScope = std::move(spareCallScopes_.back().scope);
        keepsParameters = spareCallScopes_.back().keepsParameters;
        spareCallScopes_.pop_back();
    }
    if (callScope && keepsParameters) {
        // The spare still has the parameters' names, in order: binding them
        // is storing in place.
        for (std::size_t i = 0; i < _parameters.size(); ++i) {
            if (i < count) {
                bind(*callScope, i, nullptr);
            } else {
                // A missing argument overwrites the previous call's leftover value with undefined.
                // For example, f(1) on a two-parameter f leaves the second parameter undefined.
                callScope->setValueAt(i, APMPUndefined());
            }
        }
    } else {
        // With no spare, a new child of the defining scope is made; a spare that lost its names is
        // reused but has every parameter declared again.
        if (!callScope) callScope = _definingScope->createChildScope();
        callScope->reserveVariables(_parameters.size());
        for (std::size_t i = 0; i < _parameters.size(); ++i) {
            APMPName name(_parameters[i], parameterHashes_[i]);
            name.atom = parameterAtoms_[i];
            if (i < count) {
                bind(*callScope, i, &name);
            } else {
                callScope->addValue(APMPUndefined(), name);
            }
        }
        callScope->adoptLayout(callLayout_);
    }
    APMPInstructionCounter& counter = callScope->counter();
    bool returned = false;
    if (!_statements.empty()) {
        // A body that ends in a return of a value (most do) takes that value
        // straight from it once the statements before it have run.
        const APMPValueSpan body(_statements);
        bool stopped = error.has_value();
        // All statements but the last run first. A break, continue or return control value among
        // them stops the run with that value left in result.
        if (body.size() > 1) {
            APMPEvaluator::executeStatementsInto(body.first(body.size() - 1), *callScope, error, result);
            stopped = error || (!result.isNumber() && result.object->kind() == APMPValueKind::Control);
        }
        if (!stopped) {
            // The last statement is first tried as a return of a value, which writes that value
            // into result directly; if it is not one, it runs as a plain statement.
            returned = APMPCommandRegistrar::evaluateReturnedValue(body.back(), *callScope, error, result);
            if (!returned) APMPEvaluator::executeStatementsInto(body.last(1), *callScope, error, result);
        }
    } else {
        result.object = APMPUndefined();
    }
    // Still the defining scope's child unless the collector swept this
    // function while it ran.
    if (_definingScope && callScope->parentScope() == _definingScope.get()) {
        // prepareForReuse decides whether the scope can be emptied for another call and whether
        // the parameter names survive. The stack holds at most 64 spares; further scopes are
        // dropped.
        const APMPScope::Reuse reuse = callScope->prepareForReuse(_parameters.size());
        if (reuse != APMPScope::Reuse::kNotReusable && spareCallScopes_.size() < kMaxSpareScopes) {
            spareCallScopes_.push_back({std::move(callScope), reuse == APMPScope::Reuse::kNamesKept});
        }
    }
    // The scope is kept as a spare even after an error; only the result is replaced by undefined.
    if (error) {
        result.object = APMPUndefined();
        return;
    }
    if (returned) return;
    // A return that did not take the fast path leaves a control value, which is unwrapped to the
    // value it carries. Break and continue pass through unchanged.
    if (const auto* control = APMPAs<APMPControlValue>(result.object.get())) {
        if (control->type() == APMPControlValue::Type::Return) {
            APMPControlValue::unwrapReturn(result.object, result.number, counter.spareReturn);
        }
    }
}

APMPValueRef APMPFunctionValue::applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                                              APMPErrorSlot& error) {
    Ref<APMPFunctionValue> keepAlive(this);
    bool handled = false;
    // Own properties, such as a module's functions, answer first; other names fall back to the
    // base value's rules.
    APMPValueRef result = APMPApplyOwnProperty(_propertyMap, name, arguments, scope, error, handled);
    return handled ? result : applyBaseRule(name, error);
}

bool APMPFunctionValue::isEqualTo(const APMPRuntimeValue& other, EqualityContext&) const {
    if (&other == this) return true;
    const auto* function = APMPAs<APMPFunctionValue>(&other);
    // Two distinct function objects are equal only when both share the same non-empty name, so
    // distinct anonymous functions never compare equal.
    return function && !_functionName.empty() && function->_functionName == _functionName;
}

void APMPFunctionValue::mark(APMPMarkStack& stack) {
    // Marking stops at a function that is already marked, which ends cycles through the defining
    // scope.
    if (_mark) return;
    _mark = true;
    _propertyMap.forEachValue([&](APMPRuntimeValue* value) { stack.push(value); });
    for (const APMPValueRef& statement : _statements) stack.push(statement.get());
    stack.push(_definingScope.get());
}

void APMPFunctionValue::sweep() {
    if (_mark) {
        _mark = false;
        return;
    }
    // An unmarked function gives up its body, defining scope, spare scopes and properties. They
    // are moved into locals first, so the members are already empty when those locals release them
    // at the end of the method.
    APMPValueList statements;
    statements.swap(_statements);
    Ref<APMPScope> scope = std::move(_definingScope);
    std::vector<SpareScope> spares;
    spares.swap(spareCallScopes_);
    _propertyMap.clear();
}
