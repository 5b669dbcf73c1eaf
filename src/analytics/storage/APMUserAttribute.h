#pragma once

#include <memory>
#include <optional>
#include <string>

#include "analytics/foundation/APMValue.h"

class APMPBUserAttribute;

// A user property: who set it (origin, e.g. "app" or "auto"), its name, its
// value and when it was set (seconds since 1970).
class APMUserAttribute {
public:
    // Nothing unless the engine's validator accepts the name and the value.
    static std::optional<APMUserAttribute> initWithOrigin(const std::string& origin, const std::string& name,
                                                          const APMValue& value, double lastSetTimestamp);

    const std::string& origin() const { return origin_; }
    const std::string& name() const { return name_; }
    const APMValue& value() const { return value_; }
    double lastSetTimestamp() const { return lastSetTimestamp_; }
    bool isPublic() const;
    // The set time in whole milliseconds, toward zero, as the wire message
    // carries it.
    std::int64_t lastSetTimestampMilliseconds() const;
    // The user-property wire message: name, set time and the value in the
    // field of its kind (an array value sets none).
    std::unique_ptr<APMPBUserAttribute> protoUserAttribute() const;

private:
    APMUserAttribute(std::string origin, std::string name, APMValue value, double lastSetTimestamp)
        : origin_(std::move(origin)), name_(std::move(name)), value_(std::move(value)), lastSetTimestamp_(lastSetTimestamp) {}

    std::string origin_;
    std::string name_;
    APMValue value_;
    double lastSetTimestamp_;
};
