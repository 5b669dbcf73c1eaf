#include "services/FirmwareList.h"

#include "platform/SystemInfo.h"
#include "services/ConnectedGlassInfo.h"
#include "services/QXLogger.h"
#include "services/QXNetwork.h"
#include "services/QXRequest.h"
#include "services/ServiceLayer.h"

namespace {

bool readEnvelopeString(const rt::Value& object, const char* key, std::string& out, std::string* error) {
    const rt::Value* member = object.find(key);
    auto text = member ? member->asString() : std::nullopt;
    if (!text) {
        if (error) *error = std::string(member ? "typeMismatch(String, \"" : "keyNotFound(\"") + key + "\")";
        return false;
    }
    out = *text;
    return true;
}

}  // namespace

std::optional<FirmwareList> FirmwareList::decode(std::string_view body, std::string* error) {
    std::string parseError;
    auto value = rt::Value::fromJSON(body, &parseError);
    if (!value) {
        if (error) *error = "dataCorrupted(The given data was not valid JSON. " + parseError + ")";
        return std::nullopt;
    }
    if (!value->asDictionary()) {
        if (error) *error = "typeMismatch(FirmwareList, expected a dictionary)";
        return std::nullopt;
    }
    FirmwareList list;
    if (!readEnvelopeString(*value, "logid", list.logid, error)) return std::nullopt;
    const rt::Value* errnoValue = value->find("errno");
    if (!errnoValue || !errnoValue->asInt()) {
        if (error) *error = errnoValue ? "typeMismatch(Int, \"errno\")" : "keyNotFound(\"errno\")";
        return std::nullopt;
    }
    list.errno_ = *errnoValue->asInt();
    if (!readEnvelopeString(*value, "errmsg", list.errmsg, error)) return std::nullopt;
    const rt::Value* data = value->find("data");
    if (!data || !data->asArray()) {
        if (error) *error = data ? "typeMismatch(Array, \"data\")" : "keyNotFound(\"data\")";
        return std::nullopt;
    }
    const auto& releases = *data->asArray();
    for (std::size_t i = 0; i < releases.size(); ++i) {
        std::string reason;
        auto firmware = Firmware::decode(releases[i], &reason);
        if (!firmware) {
            if (error) *error = reason + " in data[" + std::to_string(i) + "]";
            return std::nullopt;
        }
        list.data.push_back(std::move(*firmware));
    }
    return list;
}

rt::Value::Dictionary FirmwareList::requestParameters() {
    const auto glass = ServiceLayer::glass();
    const auto system = ServiceLayer::systemInfo();
    const std::int64_t pid = glass->productID();
    const std::string version = glass->glassVersion();

    std::string model;
    bool listed = false;
    for (const auto& known : glass->glasses()) {
        if (known.pid != pid) continue;
        if (!listed) model = known.name;
        listed = true;
    }
    // A known application product ID (odd) reports its version as the
    // version name; the bootloader and unknown devices as the boot version.
    const bool isApplication = listed && pid % 2 != 0;
    const std::string osVersion = std::to_string(system->osMajor()) + "." + std::to_string(system->osMinor()) + "." +
                                  std::to_string(system->osPatch());
    return rt::Value::Dictionary{
        {"curVersion", "0"},
        {"curSubVersion", glass->glass7911FWVersion()},
        {"versionName", isApplication ? version : std::string()},
        {"SN", glass->glassSN()},
        {"osType", "Version " + osVersion},
        {"osVersion", osVersion},
        {"type", "1"},
        {"model", model},
        {"pid", pid},
        {"bootVersion", isApplication ? std::string() : version},
    };
}

void fetchFirmwareList(std::function<void(std::optional<std::vector<Firmware>>)> completion) {
    QXLogger::log(OSLogType::Info, "Start fetching firmware list");
    QXRequest request(domainType::cloud, FirmwareList::kPath, HTTPMethod::post, FirmwareList::requestParameters(),
                      ParamEncodingType::urlEncoding, false, FirmwareList::kTimeout);
    QXNetwork::request(request, [completion = std::move(completion)](QXResponse response) {
        if (const auto* error = response.result.error()) {
            QXLogger::log(OSLogType::Error, "Fail to fetch firmwareList, error: " + error->errorDescription().value_or(""));
            completion(std::nullopt);
            return;
        }
        if (!response.data || response.data->empty()) {
            QXLogger::log(OSLogType::Error, "Empty response data for FirmwareList");
            completion(std::nullopt);
            return;
        }
        // The raw body is decoded, not the parsed object.
        const std::string_view body(reinterpret_cast<const char*>(response.data->data()), response.data->size());
        std::string reason;
        auto list = FirmwareList::decode(body, &reason);
        if (!list) {
            QXLogger::log(OSLogType::Error, "Error decoding JSON for FirmwareList: " + reason);
            completion(std::nullopt);
            return;
        }
        completion(std::move(list->data));
        QXLogger::log(OSLogType::Info, "Fetching firmware list success");
    });
}
