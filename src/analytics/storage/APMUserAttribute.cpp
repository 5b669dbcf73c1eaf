#include "analytics/storage/APMUserAttribute.h"

#include <cmath>
#include <limits>

#include "analytics/storage/APMEngineServices.h"

std::optional<APMUserAttribute> APMUserAttribute::initWithOrigin(const std::string& origin, const std::string& name,
                                                                 const APMValue& value, double lastSetTimestamp) {
    auto engine = APMEngineServices::current();
    if (!engine->isValidInternalUserAttributeName(name, nullptr)) return std::nullopt;
    if (!engine->isValidInternalUserAttributeValue(value, name, nullptr)) return std::nullopt;
    return APMUserAttribute(origin, name, value, lastSetTimestamp);
}

bool APMUserAttribute::isPublic() const { return !name_.empty() && name_[0] != '_'; }

std::int64_t APMUserAttribute::lastSetTimestampMilliseconds() const {
    const double milliseconds = lastSetTimestamp_ * 1000.0;
    if (std::isnan(milliseconds)) return 0;
    if (milliseconds >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (milliseconds <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(milliseconds);
}
