/*
 * Loads event-editing programs into a script runtime and runs their registered callbacks on each
 * event. The constructor makes the callback handler a collection root. It also links the runtime
 * to that handler and to the shared event context through two internal modules. loadProgram runs
 * the program's instructions, then each activity's rules. Every rule must evaluate to a map, which
 * is passed to the function named after the activity. handleEvent installs the event, resets the
 * instruction count and triggers the callbacks. It then reports whether the output differs from
 * the input or whether events were logged.
 */
#include "analytics/script/APMPEventEditing.h"

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBOgtActivities.h"
#include "analytics/proto/APMPBOgtActivity.h"
#include "analytics/proto/APMPBRuntimeEntity.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/script/APMPEventEditingError.h"
#include "analytics/script/APMPEventLogger.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPRegisterCallbackNativeFunctionValue.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"

namespace {

// The items of a repeated message slot. A copy the codec refuses (nested too
// deep) fails the load rather than leaving parts of the program out.
std::vector<APMPBObject> repeatedMessages(const NANOMessageBase& message, std::int32_t slot,
                                          const APMPBMessageClass& messageClass, APMPErrorSlot& error) {
    // No items means the codec refused the copy. That is reported as nesting too deep, and the
    // empty list lets callers fall through.
    auto items = APMPBGetRepeated(&message, slot, &messageClass);
    if (!items) {
        APMPSetError(error, kAPMPErrorNestingTooDeep);
        return {};
    }
    return std::move(*items);
}

}  // namespace

APMPEventEditing::APMPEventEditing() : APMPEventEditing(false) {}

APMPEventEditing::APMPEventEditing(bool garbageCollectionEnabled)
    : APMPEventEditing(std::make_unique<APMPRuntime>(garbageCollectionEnabled)) {}

APMPEventEditing::APMPEventEditing(std::unique_ptr<APMPRuntime> runtime)
    : _runtime(std::move(runtime)),
      _eventContext(std::make_shared<APMPEventContext>()),
      _callbackHandler(makeRef<APMPEditingCallbackHandler>()) {
    _runtime->addGarbageCollectionRoot(_callbackHandler.get());
    // A raw pointer is safe to capture: the destructor resets the runtime, and with it this
    // creator, while _callbackHandler still holds the handler.
    APMPEditingCallbackHandler* handler = _callbackHandler.get();
    _runtime->setModuleCreator(
        [handler] { return APMPValueRef(makeRef<APMPRegisterCallbackNativeFunctionValue>(handler)); },
        u"internal.registerCallback");
    // The logger shares ownership of the context, so programs and handleEvent see the same
    // context.
    std::shared_ptr<APMPEventContext> context = _eventContext;
    _runtime->setModuleCreator([context] { return APMPValueRef(makeRef<APMPEventLogger>(context)); },
                               u"internal.eventLogger");
}

APMPEventEditing::~APMPEventEditing() {
    // The callbacks close over scopes of the runtime; letting go of them
    // first leaves the runtime free to break its own cycles when it goes.
    _callbackHandler->removeAllCallbacks();
    // The runtime is destroyed here, before the members, while the handler captured above is still
    // alive.
    _runtime.reset();
}

void APMPEventEditing::setModuleCreator(APMPDynamicProvider::Creator creator, const std::u16string& name) {
    _runtime->setModuleCreator(std::move(creator), name);
}

void APMPEventEditing::loadProgram(const NANOMessageBase& program, APMPErrorSlot& error) {
    const std::vector<APMPBObject> instructions =
        repeatedMessages(program, APMProgramSlot::kInstructions, APMPBRuntimeEntity::messageClass(), error);
    // A refused instruction list stops the load before anything runs.
    if (error) return;
    const APMPValueRef result = _runtime->executeStatements(instructions, error);
    if (error) return;
    // A control value that escapes the top level is refused with its own event-editing error.
    if (result->kind() == APMPValueKind::Control) {
        APMPSetEventEditingError(error, kAPMPEventEditingErrorControlValueResult);
        return;
    }
    // Activities are optional; a program without them only runs its instructions.
    if (APMPBHasField(&program, APMProgramSlot::kActivities)) {
        const auto activities = APMPBGetMessage<APMPBOgtActivities>(&program, APMProgramSlot::kActivities);
        if (!activities) {
            APMPSetError(error, kAPMPErrorNestingTooDeep);
            return;
        }
        const std::vector<APMPBObject> list =
            repeatedMessages(*activities, APMOgtActivitiesSlot::kActivities, APMPBOgtActivity::messageClass(), error);
        for (const APMPBObject& item : list) {
            // Checked at the start of each pass, so a failure in one activity skips all the
            // activities after it.
            if (error) break;
            const auto* activity = std::get_if<std::shared_ptr<NANOMessageBase>>(&item);
            // Items that are not messages, or that are null, are skipped without an error.
            if (!activity || !*activity) continue;
            loadActivityData(**activity, error);
        }
    }
    // Frees what loading left behind; registered callbacks survive because the handler is a root.
    _runtime->collectGarbage();
}

void APMPEventEditing::loadActivityData(const NANOMessageBase& activity, APMPErrorSlot& error) {
    // A missing name becomes empty text, and that text is still looked up as the function name for
    // every rule.
    const std::u16string name = APMPUTF16FromUTF8(APMPBGetString(&activity, APMOgtActivitySlot::kName).value_or(""));
    const std::vector<APMPBObject> rules =
        repeatedMessages(activity, APMOgtActivitySlot::kData, APMPBRuntimeEntity::messageClass(), error);
    for (const APMPBObject& rule : rules) {
        if (error) return;
        // Each rule runs as its own one-statement list, so the list's result is that rule's value.
        const std::vector<APMPBObject> single{rule};
        const APMPValueRef result = _runtime->executeStatements(single, error);
        if (error) return;
        const Ref<APMPMapValue> map(APMPAs<APMPMapValue>(result.get()));
        // Any result that is not a map ends the load.
        if (!map) {
            APMPSetEventEditingError(error, kAPMPEventEditingErrorRuleIsNotAMap);
            return;
        }
        // Called once for each rule, in order.
        registerRuleWithName(name, map, error);
    }
}

void APMPEventEditing::registerRuleWithName(const std::u16string& name, const Ref<APMPMapValue>& rule,
                                            APMPErrorSlot& error) {
    const Ref<APMPScope> scope = _runtime->getRunScope();
    // The activity's name is looked up in the run scope. A missing value or a value that is not a
    // function ends the load.
    const Ref<APMPFunctionValue> function(APMPAs<APMPFunctionValue>(scope->valueForName(name).get()));
    if (!function) {
        APMPSetEventEditingError(error, kAPMPEventEditingErrorRuleIsNotAFunction);
        return;
    }
    const APMPValueList arguments{APMPValueRef(rule)};
    // The function's return value is discarded; only its effects and any error matter.
    function->invokeWithArguments(arguments, *scope, error);
}

bool APMPEventEditing::handleEvent(const APMPEvent& event, APMPErrorSlot& error) {
    // Resets the output to a copy of the input and empties the events logged during the previous
    // call.
    _eventContext->setInputEvent(event);
    // Each event gets the full instruction budget.
    _runtime->resetInstructionCount();
    {
        // Scoped so the scope reference is released before collectGarbage runs.
        const Ref<APMPScope> scope = _runtime->getRunScope();
        _callbackHandler->triggerCallbacksWithScope(*scope, _eventContext, error);
    }
    // Garbage is collected even after an error, before the error is reported.
    _runtime->collectGarbage();
    if (error) return false;
    // True when the output was edited or the programs logged events.
    return hasEdits() || hasCreatedEvents();
}

bool APMPEventEditing::hasEdits() const {
    // Compared both ways: one way alone misses a parameter the programs
    // removed, and the removal would then be dropped with the edit.
    const APMPEvent& input = _eventContext->inputEvent();
    const APMPEvent& output = _eventContext->outputEvent();
    // Example: the input has parameters a and b, the output only a. output.isEqualToEvent(input)
    // checks only a and passes, but input.isEqualToEvent(output) finds b missing.
    return !output.isEqualToEvent(input) || !input.isEqualToEvent(output);
}
