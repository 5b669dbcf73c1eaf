#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/Value.h"

class APMPBFlag;

// What the flag functions need of the SDK's monitor: somewhere to say why a
// flag was refused. The monitor picks the level it logs that at, so the wire
// layer needs no level names of its own. The experiment manager passes its
// monitor in this shape.
class APMPBMonitor {
public:
    virtual ~APMPBMonitor() = default;
    virtual void logFlagRefusal(std::int64_t messageCode, std::string_view message, const rt::Value& context) = 0;
};

// The value of an experiment flag, from the first present slot in the order
// integer, double, string, boolean; nullopt for no flag or no value.
std::optional<rt::Value> APMPBFlagValueAsNumber(const APMPBFlag* flag);

// A new flag of that name and value (a number or a string), or nullptr after
// telling the monitor why not. Floating-point numbers go to the double slot,
// every other number (booleans included) to the integer slot.
std::unique_ptr<APMPBFlag> APMPBFlagWithNameAndValue(const rt::Value& name, const rt::Value& value,
                                                     APMPBMonitor* monitor);
