/*
 * Creates user properties that pass the current record rules and turns them into wire messages.
 * The factory rejects before constructing, and the message step turns the seconds timestamp into
 * clamped whole milliseconds.
 */
#include "analytics/storage/APMUserAttribute.h"

#include <cmath>
#include <limits>

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBUserAttribute.h"
#include "analytics/storage/APMRecordRules.h"
#include "analytics/proto/APMPBSlots.h"

std::optional<APMUserAttribute> APMUserAttribute::initWithOrigin(const std::string& origin, const std::string& name,
                                                                 const APMValue& value, double lastSetTimestamp) {
    auto engine = APMRecordRules::current();
    // Either rejection yields nothing, with no reason handed back to the caller.
    if (!engine->isValidInternalUserAttributeName(name, nullptr)) return std::nullopt;
    if (!engine->isValidInternalUserAttributeValue(value, name, nullptr)) return std::nullopt;
    return APMUserAttribute(origin, name, value, lastSetTimestamp);
}

// An empty name is not public, nor is one starting with '_'.
bool APMUserAttribute::isPublic() const { return !name_.empty() && name_[0] != '_'; }

std::int64_t APMUserAttribute::lastSetTimestampMilliseconds() const {
    const double milliseconds = lastSetTimestamp_ * 1000.0;
    // NaN gives 0, and values beyond the int64 range clamp to its ends instead of casting; 1.2345
    // seconds gives 1234.
    if (std::isnan(milliseconds)) return 0;
    if (milliseconds >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (milliseconds <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(milliseconds);
}

std::unique_ptr<APMPBUserAttribute> APMUserAttribute::protoUserAttribute() const {
    auto message = APMPBUserAttribute::initWithMessageInfo(nullptr);
    if (!message) return nullptr;
    APMPBSetStringField(message.get(), APMUserAttributeSlot::kName, name_);
    APMPBSetInt64Field(message.get(), APMUserAttributeSlot::kSetTimestamp, lastSetTimestampMilliseconds());
    // Double is tested before int64; a value of neither kind without a string sets no value field.
    if (value_.isDouble()) {
        APMPBSetDoubleField(message.get(), APMUserAttributeSlot::kDoubleValue, value_.doubleValue());
    } else if (value_.isInt64()) {
        APMPBSetInt64Field(message.get(), APMUserAttributeSlot::kIntValue, value_.int64Value());
    } else if (auto text = value_.stringValue()) {
        APMPBSetStringField(message.get(), APMUserAttributeSlot::kStringValue, *text);
    }
    return message;
}
