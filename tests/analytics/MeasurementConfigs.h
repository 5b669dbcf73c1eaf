#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"

namespace analyticstest {

// A measurement configuration of the app that carries the given remote
// settings, as the configuration server sends them (every value a text).
inline std::unique_ptr<APMPBMeasurementConfig> configurationWithSettings(
    const std::string& appID, const std::map<std::string, std::string>& settings) {
    auto config = APMPBMeasurementConfig::initWithBuffer({});
    APMPBSetStringField(config.get(), 1, appID);
    std::vector<APMPBObject> entries;
    for (const auto& [name, value] : settings) {
        std::shared_ptr<NANOMessageBase> setting = APMPBSetting::initWithBuffer({});
        APMPBSetStringField(setting.get(), 0, name);
        APMPBSetStringField(setting.get(), 1, value);
        entries.push_back(setting);
    }
    APMPBSetRepeated(config.get(), 3, &entries);
    return config;
}

}  // namespace analyticstest
