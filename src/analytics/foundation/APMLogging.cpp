/*
 * Turns event, parameter and user property names, and logged values, into log text. A name
 * beginning with an underscore is looked up in reverse in a public-to-internal table and shown as
 * "public (internal)", but only when debug mode is on and kPublicInterfaceClass exists in the
 * process; every other name prints as itself. In debug mode a dictionary prints one sorted "name =
 * value;" line per entry, with names passed through APMParameterNameForLogging, and an array
 * prints one element per line. An integer "_err" parameter shows its error code name from
 * APMEngineNames. Outside debug mode values print as plain text or JSON.
 */
#include "analytics/foundation/APMLogging.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "analytics/foundation/APMEngineNames.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMNameTables.h"
#include "analytics/foundation/APMProcessInfo.h"

namespace {

constexpr const char* kPublicInterfaceClass = "RIDAzeruredu";
constexpr const char* kLegacyPrefix = "rozivide_";
constexpr const char* kExperimentPrefix = "_exp_";
constexpr const char* kErrorParameter = "_err";
constexpr const char* kIndent = "    ";

// Names without a leading underscore are already public and are never looked up; the empty name
// counts as not public.
bool isPublicName(const std::string& name) { return !name.empty() && name[0] != '_'; }

bool debugNamesWanted() {
    return APMCurrentMonitor()->isDebugModeEnabled() && APMProcessInfo::current().classExists(kPublicInterfaceClass);
}

std::string nameForLogging(const std::string& name, const std::map<std::string, std::string>& table) {
    if (name.empty() || table.empty() || isPublicName(name)) return name;
    // Checked after the cheap tests, since it asks both the monitor and the process on each call.
    if (!debugNamesWanted()) return name;
    std::string found;
    // The table maps public to internal names, so several public names may share one internal
    // name. A public name without kLegacyPrefix wins at once; otherwise the first legacy name in
    // key order is kept. Example: "_et" becomes "engagement_time_msec (_et)", and a name with no
    // entry comes back unchanged.
    for (const auto& [publicName, internalName] : table) {
        if (internalName != name) continue;
        if (publicName.rfind(kLegacyPrefix, 0) != 0) {
            found = publicName;
            break;
        }
        if (found.empty()) found = publicName;
    }
    return found.empty() ? name : found + " (" + name + ")";
}

// Strings print without quotes and booleans as 1 or 0. Doubles print with 17 significant digits so
// the text reads back as the same value. Dictionaries, arrays and every other type print as JSON.
std::string plainDescription(const rt::Value& value) {
    switch (value.type()) {
        case rt::Value::Type::String: return *value.asString();
        case rt::Value::Type::Int: return std::to_string(*value.asInt());
        case rt::Value::Type::Double: {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.17g", *value.asDouble());
            return buffer;
        }
        case rt::Value::Type::Bool: return *value.asBool() ? "1" : "0";
        default: return value.toJSON();
    }
}

// Orders the finished dictionary lines by bytes after ASCII lowercasing, so "b" and "B" sort
// together.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::string describe(const rt::Value& value, const std::string& indent);

// Elements are described one indent deeper, so each level of nesting inside an array adds one
// kIndent.
std::string describeArray(const rt::Value::Array& array, const std::string& indent) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) text += ",\n";
        text += describe(array[i], indent + kIndent);
    }
    return text + "\n" + kIndent + "]";
}

std::string valueText(const std::string& key, const rt::Value& value, const std::string& indent) {
    // Only an array is expanded here. A dictionary nested inside a dictionary falls through to
    // plainDescription and prints as JSON on one line.
    if (auto* array = value.asArray()) return describeArray(*array, indent);
    // An integer "_err" prints as "name (code)" when APMEngineNames knows the code, and as the
    // bare number otherwise.
    if (key == kErrorParameter && value.type() == rt::Value::Type::Int) {
        const auto& names = APMEngineNames::current()->errorCodeNames();
        auto it = names.find(*value.asInt());
        if (it != names.end()) return it->second + " (" + std::to_string(*value.asInt()) + ")";
        return std::to_string(*value.asInt());
    }
    return plainDescription(value);
}

std::string describeDictionary(const std::vector<std::pair<std::string, std::string>>& entries,
                               const std::string& indent) {
    std::vector<std::string> lines;
    for (const auto& [key, text] : entries) {
        // Keys go through APMParameterNameForLogging before sorting, so in debug mode the lines
        // sort by the public name that is shown.
        lines.push_back(indent + kIndent + APMParameterNameForLogging(key) + " = " + text + ";\n");
    }
    std::sort(lines.begin(), lines.end(), lessIgnoringCase);
    std::string result = indent + "{\n";
    for (const auto& line : lines) result += line;
    return result + indent + "}";
}

std::string describe(const rt::Value& value, const std::string& indent) {
    if (auto* dictionary = value.asDictionary()) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& [key, member] : *dictionary) entries.emplace_back(key, valueText(key, member, indent));
        return describeDictionary(entries, indent);
    }
    if (auto* array = value.asArray()) return describeArray(*array, indent);
    return plainDescription(value);
}

}  // namespace

std::string APMEventNameForLogging(const std::string& name) {
    return nameForLogging(name, APMEngineNames::current()->publicToInternalEventNames());
}

std::string APMParameterNameForLogging(const std::string& name) {
    return nameForLogging(name, APMPublicToInternalParameterNames());
}

std::string APMUserPropertyNameForLogging(const std::string& name) {
    // "_exp_" names have no table entry. In debug mode each of them shows as "experiment_id
    // (name)".
    if (name.rfind(kExperimentPrefix, 0) == 0) {
        return debugNamesWanted() ? "experiment_id (" + name + ")" : name;
    }
    return nameForLogging(name, APMPublicToInternalUserPropertyNames());
}

std::string APMDescriptionForLogging(const rt::Value& value) {
    // Outside debug mode, and for scalars in any mode, the plain one-line form is used.
    if (!APMCurrentMonitor()->isDebugModeEnabled() || (!value.asDictionary() && !value.asArray())) {
        return plainDescription(value);
    }
    return describe(value, "");
}

std::string APMDescriptionForLogging(const APMParameters& parameters) {
    rt::Value::Dictionary plain;
    // Reduced to plain values first, since the non-debug path prints the whole dictionary as JSON.
    for (const auto& [key, value] : parameters) plain[key] = value.value();
    if (!APMCurrentMonitor()->isDebugModeEnabled()) return plainDescription(rt::Value(plain));
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [key, value] : parameters) {
        // An int64 "_err" is rebuilt as an Int value from int64Value, so valueText takes its
        // error-name path.
        std::string text = value.isInt64() && key == kErrorParameter
                               ? valueText(key, rt::Value(static_cast<long long>(value.int64Value())), "")
                               : valueText(key, value.value(), "");
        entries.emplace_back(key, text);
    }
    return describeDictionary(entries, "");
}
