#include "analytics/interface/APMESDKProperty.h"

#include "analytics/engine/APMIdentity.h"
#include "analytics/interface/APMEMonitor.h"
#include "analytics/proto/APMPBClientProperty.h"
#include "analytics/proto/APMPBCustomProperty.h"
#include "analytics/proto/APMPBFieldAccess.h"

namespace {

// Slots of ClientProperty and CustomProperty.
constexpr std::int32_t kClientSDKName = 0;
constexpr std::int32_t kClientDiversion = 1;
constexpr std::int32_t kClientVersion = 2;
constexpr std::int32_t kClientAppID = 3;
constexpr std::int32_t kClientCustomProperties = 4;
constexpr std::int32_t kCustomKey = 0;
constexpr std::int32_t kCustomValue = 1;

}  // namespace

std::shared_ptr<APMESDKProperty> APMESDKProperty::initWithName(const std::string& name) {
    return std::shared_ptr<APMESDKProperty>(new APMESDKProperty(name));
}

std::unique_ptr<APMPBClientProperty> APMESDKProperty::proto() const {
    std::string diversionKey = diversionKey_;
    if (diversionKey.empty()) {
        if (auto identity = APMIdentity::sharedInstance()) diversionKey = identity->diversionKey();
    }
    if (diversionKey.empty()) {
        APMEMonitor::shared()->logWithLevel(1, 860001, "Diversion key is empty");
        return nullptr;
    }
    auto proto = APMPBClientProperty::initWithBuffer({});
    if (!proto) return nullptr;
    APMPBSetStringField(proto.get(), kClientSDKName, name_);
    APMPBSetStringField(proto.get(), kClientDiversion, diversionKey + "-" + name_);
    APMPBSetInt64Field(proto.get(), kClientVersion, version_);
    APMPBSetStringField(proto.get(), kClientAppID, appID_);
    auto custom = customProperties_;
    if (auto delegate = delegate_.lock()) {
        if (auto dynamic = delegate->dynamicCustomPropertiesForSDKProperty(*this)) {
            for (auto& [key, value] : *dynamic) custom.insert_or_assign(key, value);
        }
    }
    std::vector<APMPBObject> entries;
    for (const auto& [key, value] : custom) {
        auto entry = APMPBCustomProperty::initWithBuffer({});
        if (!entry) continue;
        APMPBSetStringField(entry.get(), kCustomKey, key);
        APMPBSetStringField(entry.get(), kCustomValue, value);
        entries.emplace_back(std::shared_ptr<NANOMessageBase>(std::move(entry)));
    }
    if (!entries.empty()) APMPBSetRepeated(proto.get(), kClientCustomProperties, &entries);
    return proto;
}
