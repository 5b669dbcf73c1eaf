/*
 * Collects one property object per registered SDK and turns them, together with facts about the
 * running application, into an experiment request message. addSDKProperty fills a name-keyed map
 * under mutex_. request() copies the map's entries under the same lock, encodes each property
 * outside it, and adds the application property built by appPropertyProto.
 */
#include "analytics/interface/APMEExperimentRequestBuilder.h"

#include <vector>

#include "analytics/engine/APMIdentity.h"
#include "analytics/foundation/APMEnvironmentInfo.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/interface/APMEManager.h"
#include "analytics/interface/APMEMonitor.h"
#include "analytics/interface/APMESDKProperty.h"
#include "analytics/proto/APMPBAppProperty.h"
#include "analytics/proto/APMPBClientProperty.h"
#include "analytics/proto/APMPBExperimentRequest.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/foundation/APMEnvironmentInfo.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/proto/APMPBSlots.h"
#include "runtime/Runtime.h"

std::shared_ptr<APMEExperimentRequestBuilder> APMEExperimentRequestBuilder::sharedInstance() {
    return rt::Runtime::current().shared<APMEExperimentRequestBuilder>();
}

void APMEExperimentRequestBuilder::addSDKProperty(const std::shared_ptr<APMESDKProperty>& property) {
    // A null property is logged and dropped before the lock is taken.
    if (!property) {
        APMEMonitor::shared()->logWithLevel(kLevelError, 880000, "Cannot add an empty SDK property.");
        return;
    }
    std::lock_guard lock(mutex_);
    clientPropertyBySDKName_.insert_or_assign(property->name(), property);
}

std::unique_ptr<APMPBAppProperty> APMEExperimentRequestBuilder::appPropertyProto() const {
    auto proto = APMPBAppProperty::initWithBuffer({});
    if (!proto) return nullptr;
    // The platform is fixed. Language and bundle identifier are set only when available, and a
    // bundle identifier that is not a string is skipped.
    APMPBSetStringField(proto.get(), APMAppPropertySlot::kPlatform, "macos");
    if (auto language = APMEnvironmentInfo::sharedInstance().userDefaultLanguage()) {
        APMPBSetStringField(proto.get(), APMAppPropertySlot::kLanguage, *language);
    }
    const auto info = APMMainBundle::current().infoDictionary();
    if (auto it = info.find("CFBundleIdentifier"); it != info.end()) {
        if (auto identifier = it->second.asString()) {
            APMPBSetStringField(proto.get(), APMAppPropertySlot::kBundleIdentifier, *identifier);
        }
    }
    APMPBSetBoolField(proto.get(), APMAppPropertySlot::kFromAppStore, APMIdentity::isFromAppStore());
    // The library version is APMEManager::version(), the number parsed from its version text.
    APMPBSetInt64Field(proto.get(), APMAppPropertySlot::kLibraryVersion, APMEManager::version());
    return proto;
}

std::unique_ptr<APMPBExperimentRequest> APMEExperimentRequestBuilder::request() const {
    auto request = APMPBExperimentRequest::initWithBuffer({});
    if (!request) return nullptr;
    if (auto app = appPropertyProto()) APMPBSetMessage(request.get(), APMExperimentRequestSlot::kAppProperty, *app);
    std::vector<std::shared_ptr<APMESDKProperty>> properties;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, property] : clientPropertyBySDKName_) properties.push_back(property);
    }
    std::vector<APMPBObject> clients;
    for (const auto& property : properties) {
        // A property whose encoding fails is left out. Client properties follow SDK-name order,
        // and the field is set only when at least one encoded.
        if (auto client = property->proto()) clients.emplace_back(std::shared_ptr<NANOMessageBase>(std::move(client)));
    }
    if (!clients.empty()) APMPBSetRepeated(request.get(), APMExperimentRequestSlot::kClientProperties, &clients);
    return request;
}
