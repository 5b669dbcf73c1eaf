/*
 * Builds the client-property message that an SDK adds to an experiment request. proto() picks the
 * diversion key and fills in name, diversion, version and app ID. It then merges the SDK's fixed
 * custom properties with whatever its delegate supplies at that moment and attaches them as
 * repeated entries.
 */
#include "analytics/interface/APMESDKProperty.h"

#include "analytics/engine/APMIdentity.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/interface/APMEMonitor.h"
#include "analytics/proto/APMPBClientProperty.h"
#include "analytics/proto/APMPBCustomProperty.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBSlots.h"

std::shared_ptr<APMESDKProperty> APMESDKProperty::initWithName(const std::string& name) {
    return std::shared_ptr<APMESDKProperty>(new APMESDKProperty(name));
}

std::unique_ptr<APMPBClientProperty> APMESDKProperty::proto() const {
    // The property's own key wins; the installation identity is asked only when none was set.
    std::string diversionKey = diversionKey_;
    if (diversionKey.empty()) {
        if (auto identity = APMIdentity::sharedInstance()) diversionKey = identity->diversionKey();
    }
    if (diversionKey.empty()) {
        APMEMonitor::shared()->logWithLevel(kLevelCritical, 860001, "Diversion key is empty");
        return nullptr;
    }
    auto proto = APMPBClientProperty::initWithBuffer({});
    if (!proto) return nullptr;
    APMPBSetStringField(proto.get(), APMClientPropertySlot::kSDKName, name_);
    // The sent diversion joins the key and the SDK name, e.g. key abc and name ads give abc-ads,
    // so one installation diverts separately per SDK.
    APMPBSetStringField(proto.get(), APMClientPropertySlot::kDiversion, diversionKey + "-" + name_);
    APMPBSetInt64Field(proto.get(), APMClientPropertySlot::kVersion, version_);
    APMPBSetStringField(proto.get(), APMClientPropertySlot::kAppID, appID_);
    auto custom = customProperties_;
    if (auto delegate = delegate_.lock()) {
        if (auto dynamic = delegate->dynamicCustomPropertiesForSDKProperty(*this)) {
            // Dynamic values replace fixed ones with the same key. The delegate is held weakly, so
            // a released delegate adds nothing.
            for (auto& [key, value] : *dynamic) custom.insert_or_assign(key, value);
        }
    }
    std::vector<APMPBObject> entries;
    // Entries come out in key order because custom is a std::map; an entry whose message cannot be
    // made is dropped without a log.
    for (const auto& [key, value] : custom) {
        auto entry = APMPBCustomProperty::initWithBuffer({});
        if (!entry) continue;
        APMPBSetStringField(entry.get(), APMCustomPropertySlot::kKey, key);
        APMPBSetStringField(entry.get(), APMCustomPropertySlot::kValue, value);
        entries.emplace_back(std::shared_ptr<NANOMessageBase>(std::move(entry)));
    }
    if (!entries.empty()) APMPBSetRepeated(proto.get(), APMClientPropertySlot::kCustomProperties, &entries);
    return proto;
}
