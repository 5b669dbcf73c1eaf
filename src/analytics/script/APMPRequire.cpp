/*
 * Resolves module names for "require". Each name is created once through the shared dynamic
 * provider and cached in _modules, and marking reaches the cached modules so the collector keeps
 * them.
 */
#include "analytics/script/APMPRequire.h"

#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPUndefinedValue.h"

APMPRequire::APMPRequire(std::shared_ptr<APMPDynamicProvider> provider)
    : APMPFunctionValue(u"require"), _provider(std::move(provider)) {}

APMPValueRef APMPRequire::invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) {
    // Unlike registerCallback, the count is checked before the arguments are evaluated.
    if (!APMPCheckArgumentCount(arguments.size(), 1, error)) return APMPUndefined();
    APMPValueList values;
    if (!APMPEvaluateStatements(arguments, scope, error, values)) return APMPUndefined();
    const std::u16string name = values[0]->stringValueOrError(error);
    if (error) return APMPUndefined();
    // A cache hit answers the same object, so every require of one name shares its state.
    if (auto it = _modules.find(name); it != _modules.end()) return it->second;
    APMPValueRef module = _provider->moduleForName(name, error);
    // A failed creation leaves no entry, so a later require tries again.
    if (error || !module) return APMPUndefined();
    _modules.emplace(name, module);
    return module;
}

// Modules are native objects whose members may hold script values.
void APMPRequire::mark(APMPMarkStack& stack) {
    const bool wasMarked = isMarked();
    APMPFunctionValue::mark(stack);
    // A function already marked before this call has pushed its modules before, so they are not
    // pushed again.
    if (wasMarked) return;
    for (const auto& [name, module] : _modules) stack.push(module.get());
}
