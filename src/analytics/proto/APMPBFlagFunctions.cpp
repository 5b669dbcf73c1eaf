#include "analytics/proto/APMPBFlagFunctions.h"

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBFlag.h"
#include "analytics/proto/APMPBSlots.h"

namespace {

void report(APMPBMonitor* monitor, std::int64_t code, std::string_view message, const rt::Value& context) {
    if (monitor != nullptr) monitor->logFlagRefusal(code, message, context);
}

}  // namespace

std::optional<rt::Value> APMPBFlagValueAsNumber(const APMPBFlag* flag) {
    if (flag == nullptr) return std::nullopt;
    if (APMPBHasField(flag, APMFlagSlot::kIntValue)) {
        return rt::Value(static_cast<long long>(APMPBGetInt64(flag, APMFlagSlot::kIntValue)));
    }
    if (APMPBHasField(flag, APMFlagSlot::kDoubleValue)) {
        return rt::Value(APMPBGetDouble(flag, APMFlagSlot::kDoubleValue));
    }
    if (APMPBHasField(flag, APMFlagSlot::kStringValue)) {
        if (auto text = APMPBGetString(flag, APMFlagSlot::kStringValue)) return rt::Value(*text);
        return std::nullopt;
    }
    if (APMPBHasField(flag, APMFlagSlot::kBoolValue)) return rt::Value(APMPBGetBool(flag, APMFlagSlot::kBoolValue));
    return std::nullopt;
}

std::unique_ptr<APMPBFlag> APMPBFlagWithNameAndValue(const rt::Value& name, const rt::Value& value,
                                                     APMPBMonitor* monitor) {
    if (name.isNull()) {
        report(monitor, 850000, "Flag name must not be nil", rt::Value());
        return nullptr;
    }
    auto nameText = name.asString();
    if (!nameText) {
        report(monitor, 850001, "Flag name must be a string", rt::Value(APMPBValueClassName(name)));
        return nullptr;
    }
    const auto type = value.type();
    const bool isNumber =
        type == rt::Value::Type::Bool || type == rt::Value::Type::Int || type == rt::Value::Type::Double;
    if (!isNumber && type != rt::Value::Type::String) {
        report(monitor, 850002, "Flag value is invalid", rt::Value(APMPBValueClassName(value)));
        return nullptr;
    }
    std::unique_ptr<APMPBFlag> flag = APMPBFlag::initWithBuffer({});
    if (!flag) return nullptr;
    APMPBSetStringField(flag.get(), APMFlagSlot::kName, *nameText);
    if (type == rt::Value::Type::String) {
        APMPBSetStringField(flag.get(), APMFlagSlot::kStringValue, *value.asString());
    } else if (type == rt::Value::Type::Double) {
        APMPBSetDoubleField(flag.get(), APMFlagSlot::kDoubleValue, *value.asDouble());
    } else {
        APMPBSetInt64Field(flag.get(), APMFlagSlot::kIntValue,
                           type == rt::Value::Type::Bool ? (*value.asBool() ? 1 : 0) : *value.asInt());
    }
    return flag;
}
