#pragma once

#include <string>

#include "runtime/Value.h"

// The event as event-editing programs see it: a name, a timestamp in the unit
// of the engine's event, and parameters whose values are numbers or texts
// (plain host values, not script values). Copies are independent.
class APMPEvent {
public:
    using Parameters = rt::Value::Dictionary;

    // An empty event: name "", timestamp 0, no parameters.
    APMPEvent() = default;
    APMPEvent(std::string name, double timestamp, Parameters parameters);

    const std::string& name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }
    double timestamp() const { return _timestamp; }
    void setTimestamp(double timestamp) { _timestamp = timestamp; }
    const Parameters& parameters() const { return _parameters; }

    // Null when the event has no such parameter.
    const rt::Value* parameterForName(const std::string& name) const;
    // A null value removes the parameter.
    void setParameter(rt::Value value, const std::string& name);
    bool hasParameterName(const std::string& name) const { return _parameters.count(name) != 0; }

    // Equal when the timestamps differ by at most 2^-52, the names are equal,
    // and every parameter of this event has an equal value in the other one,
    // both agreeing on being floating-point numbers. Parameters only the other
    // event has are not compared.
    bool isEqualToEvent(const APMPEvent& other) const;

private:
    std::string _name;
    double _timestamp = 0;
    Parameters _parameters;
};
