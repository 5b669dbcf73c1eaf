/*
 * Builds the wire message of a test event and gives the test engine's fixed answers for consent
 * names and remote settings. protoEvent turns each parameter into a parameter message through the
 * recursive paramMessage. install registers one engine object under all three interfaces the
 * layers below ask. Once the test sets config, remoteConfig returns it instead of the default
 * instance.
 */
#include "StorageTestSupport.h"

#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMDatabase.h"

namespace storagetest {

namespace {

// A value is matched as string, then int, then double, then array, then dictionary; any other type
// leaves only the name set.
std::shared_ptr<NANOMessageBase> paramMessage(const std::string& name, const rt::Value& value, bool arrayOfItems) {
    std::shared_ptr<NANOMessageBase> param = APMPBEventParam::initWithBuffer({});
    // Array items are passed an empty name, so they carry no name field.
    if (!name.empty()) APMPBSetStringField(param.get(), 0, name);
    if (auto text = value.asString()) {
        APMPBSetStringField(param.get(), 1, *text);
    } else if (value.type() == rt::Value::Type::Int) {
        APMPBSetInt64Field(param.get(), 2, *value.asInt());
    } else if (value.type() == rt::Value::Type::Double) {
        APMPBSetDoubleField(param.get(), 4, *value.asDouble());
    } else if (const auto* array = value.asArray(); array && arrayOfItems) {
        std::vector<APMPBObject> items;
        for (const auto& item : *array) items.push_back(paramMessage("", item, false));
        APMPBSetRepeated(param.get(), 5, &items);
    } else if (const auto* dictionary = value.asDictionary()) {
        std::vector<APMPBObject> children;
        for (const auto& [childName, childValue] : *dictionary) {
            children.push_back(paramMessage(childName, childValue, false));
        }
        APMPBSetRepeated(param.get(), 5, &children);
    }
    return param;
}

}  // namespace

std::unique_ptr<APMPBEvent> TestEvent::protoEvent() const {
    auto event = APMPBEvent::initWithBuffer({});
    APMPBSetStringField(event.get(), 1, name_);
    // Seconds become whole milliseconds by truncation: 1.2345 s gives 1234.
    APMPBSetInt64Field(event.get(), 2, static_cast<std::int64_t>(timestamp_ * 1000));
    if (previousTimestamp_ != 0) APMPBSetInt64Field(event.get(), 3, static_cast<std::int64_t>(previousTimestamp_ * 1000));
    std::vector<APMPBObject> params;
    // The origin goes first, ahead of the parameters in their container's order.
    params.push_back(paramMessage("_o", rt::Value(origin_), false));
    for (const auto& [name, value] : parameters_) params.push_back(paramMessage(name, value.value(), true));
    APMPBSetRepeated(event.get(), 0, &params);
    return event;
}

std::optional<std::string> TestEngine::consentTypeName(std::int32_t type) const {
    // Slot 0 is a placeholder so a type indexes its name directly: 2 gives "analytics_storage".
    static const char* const names[] = {nullptr, "ad_storage", "analytics_storage", "ad_user_data", "ad_personalization"};
    if (type < 1 || type > 4) return std::nullopt;
    return std::string(names[type]);
}

std::optional<std::string> TestEngine::consentStatusName(std::int32_t status) const {
    if (status == 1) return std::string("granted");
    if (status == 2) return std::string("denied");
    // Any other status, the default 0 among them, has no name.
    return std::nullopt;
}

void TestEngine::install(const std::shared_ptr<TestEngine>& engine) {
    APMEngineNames::install(engine);
    APMRecordRules::install(engine);
    APMConfigurationHost::install(engine);
}

std::shared_ptr<APMRemoteConfig> TestEngine::remoteConfig() const {
    return config ? config : APMRemoteConfig::defaultInstance();
}

}  // namespace storagetest
