#include "hid/Glass.h"

#include <fstream>
#include <sstream>

#include "runtime/LocalFile.h"
#include "services/Bundle.h"
#include "services/QXLogger.h"

std::optional<Glass> Glass::decode(const rt::Value& value) {
    const auto* name = value.find("name");
    const auto* vid = value.find("vid");
    const auto* pid = value.find("pid");
    if (!name || !vid || !pid) return std::nullopt;
    const auto nameText = name->asString();
    const auto vidNumber = vid->asInt();
    const auto pidNumber = pid->asInt();
    if (!nameText || !vidNumber || !pidNumber) return std::nullopt;
    return Glass{*nameText, *vidNumber, *pidNumber};
}

rt::Value Glass::encode() const { return rt::Value::Dictionary{{"name", name}, {"vid", vid}, {"pid", pid}}; }

std::optional<std::vector<Glass>> Glass::decodeList(const std::string& json) {
    const auto value = rt::Value::fromJSON(json);
    if (!value || !value->asArray()) return std::nullopt;
    std::vector<Glass> glasses;
    for (const auto& entry : *value->asArray()) {
        auto glass = decode(entry);
        if (!glass) return std::nullopt;
        glasses.push_back(std::move(*glass));
    }
    return glasses;
}

std::vector<Glass> Glass::knownModels() {
    const auto path = Bundle::pathForResource("glasses", "json");
    if (!path) {
        QXLogger::log(OSLogType::Error, "Known glasses not found: glasses.json is missing.");
        return {};
    }
    const auto text = rt::localfile::readOrSay(*path);
    if (!text) return {};
    auto glasses = decodeList(*text);
    if (!glasses) {
        QXLogger::log(OSLogType::Error, "Known glasses not loaded: glasses.json is malformed.");
        return {};
    }
    return *glasses;
}
