#pragma once

#include <memory>
#include <string>

#include "analytics/script/APMPDynamicProvider.h"
#include "analytics/script/APMPEditingCallbackHandler.h"
#include "analytics/script/APMPEvent.h"
#include "analytics/script/APMPEventContext.h"
#include "analytics/script/APMPRuntime.h"

class APMPMapValue;
class NANOMessageBase;

// The event-editing host: one script runtime loaded with one program whose
// rules register "edit" and "create" callbacks, run for every logged event.
// Used on the engine's worker queue only.
class APMPEventEditing {
public:
    // A runtime with collection off.
    APMPEventEditing();
    explicit APMPEventEditing(bool garbageCollectionEnabled);
    explicit APMPEventEditing(std::unique_ptr<APMPRuntime> runtime);
    ~APMPEventEditing();
    APMPEventEditing(const APMPEventEditing&) = delete;
    APMPEventEditing& operator=(const APMPEventEditing&) = delete;

    // Registers a module programs can require (forwarded to the runtime).
    void setModuleCreator(APMPDynamicProvider::Creator creator, const std::u16string& name);

    // Runs the program's instructions, then registers the rules of each of
    // its activities, then collects garbage. Failure only through the error.
    void loadProgram(const NANOMessageBase& program, APMPErrorSlot& error);
    // Each rule entity of the activity must evaluate to a map, which is
    // handed to the function named after the activity.
    void loadActivityData(const NANOMessageBase& activity, APMPErrorSlot& error);
    void registerRuleWithName(const std::u16string& name, const Ref<APMPMapValue>& rule, APMPErrorSlot& error);

    // Runs the callbacks over a copy of the event. NO after an error (the
    // context then holds the event as it was before the failing callback);
    // otherwise whether the event was edited or events were created.
    bool handleEvent(const APMPEvent& event, APMPErrorSlot& error);

    const APMPEventContext& eventContext() const { return *_eventContext; }
    // The output event differs from the input one: a parameter changed,
    // added or removed, or the name or timestamp changed.
    bool hasEdits() const;
    bool hasCreatedEvents() const { return !_eventContext->eventsToLog().empty(); }

    APMPRuntime& runtime() { return *_runtime; }
    const APMPEditingCallbackHandler& callbackHandler() const { return *_callbackHandler; }

private:
    std::unique_ptr<APMPRuntime> _runtime;
    std::shared_ptr<APMPEventContext> _eventContext;
    Ref<APMPEditingCallbackHandler> _callbackHandler;
};
