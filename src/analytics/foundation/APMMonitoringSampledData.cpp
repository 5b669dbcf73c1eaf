/*
 * Converts one sampled diagnostic to and from its stored array form. fromUserDefaultsArray accepts
 * an entry only after isValidUserDefaultsArrayEntry passes, and userDefaultsArray writes the
 * fields in the same order, so a saved entry reads back unchanged.
 */
#include "analytics/foundation/APMMonitoringSampledData.h"

bool APMMonitoringSampledData::isValidUserDefaultsArrayEntry(const rt::Value& entry) {
    const auto* array = entry.asArray();
    // Rejects anything but an array of exactly four elements, such as a bare string or a
    // three-element array.
    if (!array || array->size() != 4) return false;
    return (*array)[0].type() == rt::Value::Type::String && (*array)[1].type() == rt::Value::Type::Int &&
           (*array)[2].type() == rt::Value::Type::String && (*array)[3].type() == rt::Value::Type::Date;
}

std::optional<APMMonitoringSampledData> APMMonitoringSampledData::fromUserDefaultsArray(const rt::Value& entry) {
    if (!isValidUserDefaultsArrayEntry(entry)) return std::nullopt;
    const auto& array = *entry.asArray();
    // The type check above is what makes each dereference below non-null.
    APMMonitoringSampledData data;
    data.encodedContext = *array[0].asString();
    data.population = *array[1].asInt();
    data.key = *array[2].asString();
    data.firstTimestamp = array[3].asDate()->secondsSince1970;
    return data;
}

rt::Value APMMonitoringSampledData::userDefaultsArray() const {
    return rt::Value(rt::Value::Array{rt::Value(encodedContext), rt::Value(static_cast<long long>(population)),
                                      rt::Value(key), rt::Value(rt::Value::Date{firstTimestamp})});
}
