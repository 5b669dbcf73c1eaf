#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPObject.h"

class APMPEventContext;
class APMPEventNativeFunctions;

// The callbacks programs registered, by rule type and priority. It is a
// collection root of the runtime, so registered callbacks and what they
// close over survive every collection.
class APMPEditingCallbackHandler final : public APMPObject {
public:
    using CallbackMap = std::map<std::int64_t, Ref<APMPFunctionValue>>;

    // Edit and create callbacks together.
    static constexpr std::size_t kMaximumCallbackCount = 1000;
    static constexpr std::int32_t kDefaultPriority = 1000;

    // Type "edit" or "create" (else event-editing error 3); refused with
    // event-editing error 4 once 1000 callbacks are registered.
    void registerWithPriority(std::int32_t priority, Ref<APMPFunctionValue> callback, const std::u16string& ruleType,
                              APMPErrorSlot& error);
    // A priority already taken becomes the largest registered one plus 1, so
    // the callback runs after every one registered before it. Priorities are
    // kept as 64-bit numbers: that step never overflows.
    static void addCallback(Ref<APMPFunctionValue> callback, CallbackMap& dictionary,
                            std::vector<std::int64_t>& keyArray, std::int64_t priority);

    // Runs the edit callbacks in ascending priority, then the create
    // callbacks. An edit callback answering 2 or -1 has its edits undone; an
    // error undoes the failing edit callback's edits and ends the run.
    void triggerCallbacksWithScope(APMPScope& scope, const std::shared_ptr<APMPEventContext>& eventContext,
                                   APMPErrorSlot& error);
    // The callback's result code: 2 after an error, a number result as a
    // 32-bit integer, -1 for any other result.
    std::int32_t invokeCallbackWithScope(APMPScope& scope, APMPFunctionValue& functionValue,
                                         APMPEventNativeFunctions& eventHandler, APMPErrorSlot& error);

    const std::vector<std::int64_t>& sortedEditPriorities() const { return _sortedEditPriorities; }
    const std::vector<std::int64_t>& sortedCreatePriorities() const { return _sortedCreatePriorities; }
    std::size_t callbackCount() const { return _editCallbackMap.size() + _createCallbackMap.size(); }
    // Lets go of every callback (the host does this when it goes, since the
    // callbacks may close over scopes that lead back to the runtime).
    void removeAllCallbacks();

    void mark(APMPMarkStack& stack) override;

private:
    CallbackMap _editCallbackMap;
    std::vector<std::int64_t> _sortedEditPriorities;
    CallbackMap _createCallbackMap;
    std::vector<std::int64_t> _sortedCreatePriorities;
};
