/*
 * Keeps event-editing script callbacks in two priority-ordered tables, one for edit rules and one
 * for create rules. Each table pairs a map from priority to callback with a sorted vector of its
 * priorities, which registration keeps in step. Triggering walks the vectors: edit callbacks
 * first, each keeping or discarding its output-event changes by its numeric result, then create
 * callbacks. Any error stops the run.
 */
#include "analytics/script/APMPEditingCallbackHandler.h"

#include <algorithm>

#include "analytics/script/APMPEventContext.h"
#include "analytics/script/APMPEventEditingError.h"
#include "analytics/script/APMPEventNativeFunctions.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPValueOperations.h"

namespace {

// Result codes with which an edit callback asks for its edits to be undone.
constexpr std::int32_t kDiscardEditsResult = 2;
// Answered when a callback returns something other than a number; it discards the edits as well.
constexpr std::int32_t kNoResult = -1;

}  // namespace

// Once callbackCount reaches the maximum, or the rule type is unknown, the callback is dropped and
// the error set.
void APMPEditingCallbackHandler::registerWithPriority(std::int32_t priority, Ref<APMPFunctionValue> callback,
                                                      const std::u16string& ruleType, APMPErrorSlot& error) {
    if (callbackCount() >= kMaximumCallbackCount) {
        APMPSetEventEditingError(error, kAPMPEventEditingErrorTooManyCallbacks);
        return;
    }
    if (ruleType == u"create") {
        addCallback(std::move(callback), _createCallbackMap, _sortedCreatePriorities, priority);
    } else if (ruleType == u"edit") {
        addCallback(std::move(callback), _editCallbackMap, _sortedEditPriorities, priority);
    } else {
        APMPSetEventEditingError(error, kAPMPEventEditingErrorUnknownRuleType);
    }
}

// A priority already taken moves to one past the largest, so the new callback runs last instead of
// replacing the old one. For example, [1, 5] plus another 1 registers at 6. The vector is sorted
// again after each push.
void APMPEditingCallbackHandler::addCallback(Ref<APMPFunctionValue> callback, CallbackMap& dictionary,
                                             std::vector<std::int64_t>& keyArray, std::int64_t priority) {
    if (dictionary.count(priority) && !keyArray.empty()) priority = keyArray.back() + 1;
    dictionary[priority] = std::move(callback);
    keyArray.push_back(priority);
    std::sort(keyArray.begin(), keyArray.end());
}

void APMPEditingCallbackHandler::triggerCallbacksWithScope(APMPScope& scope,
                                                           const std::shared_ptr<APMPEventContext>& eventContext,
                                                           APMPErrorSlot& error) {
    // Holds a reference to itself, so a callback that drops the handler cannot free it during the
    // run.
    Ref<APMPEditingCallbackHandler> keepAlive(this);
    const Ref<APMPEventNativeFunctions> eventHandler = makeRef<APMPEventNativeFunctions>(eventContext);
    // Snapshots: a callback may register further callbacks while it runs.
    const std::vector<std::int64_t> editPriorities = _sortedEditPriorities;
    for (const std::int64_t priority : editPriorities) {
        auto found = _editCallbackMap.find(priority);
        if (found == _editCallbackMap.end()) continue;
        const Ref<APMPFunctionValue> callback = found->second;
        // Saved before each edit callback, so undoing one callback keeps the edits of earlier
        // ones.
        const APMPEvent kept = eventContext->outputEvent();
        const std::int32_t result = invokeCallbackWithScope(scope, *callback, *eventHandler, error);
        if (error) {
            eventContext->setOutputEvent(kept);
            return;
        }
        // A result of 2, or a non-number result, restores the saved event. Any other number keeps
        // the edits.
        if (result == kDiscardEditsResult || result == kNoResult) eventContext->setOutputEvent(kept);
    }
    const std::vector<std::int64_t> createPriorities = _sortedCreatePriorities;
    for (const std::int64_t priority : createPriorities) {
        auto found = _createCallbackMap.find(priority);
        if (found == _createCallbackMap.end()) continue;
        const Ref<APMPFunctionValue> callback = found->second;
        // The result of a create callback is ignored; only an error counts.
        invokeCallbackWithScope(scope, *callback, *eventHandler, error);
        if (error) return;
    }
}

std::int32_t APMPEditingCallbackHandler::invokeCallbackWithScope(APMPScope& scope, APMPFunctionValue& functionValue,
                                                                 APMPEventNativeFunctions& eventHandler,
                                                                 APMPErrorSlot& error) {
    const APMPValueList arguments{APMPValueRef(&eventHandler)};
    const APMPValueRef result = functionValue.invokeWithArguments(arguments, scope, error);
    if (error) return kDiscardEditsResult;
    if (const auto* number = APMPAs<APMPNumberValue>(result.get())) return APMPToInt32(number->value());
    return kNoResult;
}

// The maps are swapped into locals, so the callbacks are released only once both members are
// already empty.
void APMPEditingCallbackHandler::removeAllCallbacks() {
    CallbackMap edit, create;
    edit.swap(_editCallbackMap);
    create.swap(_createCallbackMap);
    _sortedEditPriorities.clear();
    _sortedCreatePriorities.clear();
}

// The priority vectors hold no values, so only the two maps need marking.
void APMPEditingCallbackHandler::mark(APMPMarkStack& stack) {
    for (const auto& [priority, callback] : _editCallbackMap) stack.push(callback.get());
    for (const auto& [priority, callback] : _createCallbackMap) stack.push(callback.get());
}
