#pragma once

#include <string>
#include <vector>

#include "analytics/script/APMPEvent.h"

// One event-editing run: the event as handed in, the event being edited (a
// copy of the input at the start) and the events the programs logged.
class APMPEventContext {
public:
    // A context over an empty event.
    APMPEventContext() = default;
    explicit APMPEventContext(APMPEvent event);

    const APMPEvent& inputEvent() const { return _inputEvent; }
    // Also makes the output a copy of the input and empties the logged events.
    void setInputEvent(APMPEvent event);
    const APMPEvent& outputEvent() const { return _outputEvent; }
    APMPEvent& outputEvent() { return _outputEvent; }
    void setOutputEvent(APMPEvent event) { _outputEvent = std::move(event); }
    const std::vector<APMPEvent>& eventsToLog() const { return _eventsToLog; }

    // Appends a created event; each parameter is normalised against the input
    // event's parameter of the same name.
    void logEventWithName(std::string name, double timestamp, const APMPEvent::Parameters& parameters);

private:
    APMPEvent _inputEvent;
    APMPEvent _outputEvent;
    std::vector<APMPEvent> _eventsToLog;
};
