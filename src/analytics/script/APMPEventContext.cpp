/*
 * Holds the input event, the edited output and the logged events of one editing run. Setting a new
 * input resets the other two, so one context serves every event in turn.
 */
#include "analytics/script/APMPEventContext.h"

#include "analytics/script/APMPNormalizeParameterValue.h"

APMPEventContext::APMPEventContext(APMPEvent event) { setInputEvent(std::move(event)); }

void APMPEventContext::setInputEvent(APMPEvent event) {
    _inputEvent = std::move(event);
    _outputEvent = _inputEvent;
    _eventsToLog.clear();
}

void APMPEventContext::logEventWithName(std::string name, double timestamp, const APMPEvent::Parameters& parameters) {
    APMPEvent::Parameters normalized;
    for (const auto& [key, value] : parameters) {
        // Each value is normalised against the input parameter with the same key, or against null
        // when the input lacks that key.
        normalized.emplace(key, APMPNormalizeParameterValue(key, _inputEvent.parameterForName(key), value));
    }
    _eventsToLog.emplace_back(std::move(name), timestamp, std::move(normalized));
}
