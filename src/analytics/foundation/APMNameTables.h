#pragma once

#include <map>
#include <string>

// The public names of event parameters and user properties and the SDK's
// internal short names for them. Several public spellings share one
// internal name.
const std::map<std::string, std::string>& APMPublicToInternalParameterNames();
const std::map<std::string, std::string>& APMPublicToInternalUserPropertyNames();
