#pragma once

#include <string>

#include "analytics/foundation/APMValue.h"
#include "runtime/Value.h"

// How names and values appear in log texts. Outside debug mode everything
// prints as itself; in debug mode an internal name prints with its public
// name ("engagement_time_msec (_et)") and dictionaries and arrays print one
// entry per line.
std::string APMEventNameForLogging(const std::string& name);
std::string APMParameterNameForLogging(const std::string& name);
std::string APMUserPropertyNameForLogging(const std::string& name);
std::string APMDescriptionForLogging(const rt::Value& value);
std::string APMDescriptionForLogging(const APMParameters& parameters);
