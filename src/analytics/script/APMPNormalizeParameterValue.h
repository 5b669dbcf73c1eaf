#pragma once

#include <string>

#include "runtime/Value.h"

// The value a parameter takes when a program sets it, given the value it has
// now (null when it has none): numbers follow the kind of number already
// there, a number set over a text becomes text, and the internal counters
// "_syn", "_err" and "_el" always hold whole numbers.
rt::Value APMPNormalizeParameterValue(const std::string& name, const rt::Value* currentValue,
                                      const rt::Value& newValue);
