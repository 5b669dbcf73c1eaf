#pragma once

#include <map>
#include <optional>
#include <string>

#include "runtime/Value.h"

namespace platform {
class SystemInfo;
}

bool isIntelMac();
// The machine's model identifier, "Unknown" when it cannot be read: from the
// system information of the runtime's world, or from the one given.
std::string deviceModel();
std::string deviceModel(const platform::SystemInfo& info);
// Model identifier to marketing name.
const std::map<std::string, std::string>& macModelNames();

// Hands an event to the analytics interface; Bool parameters travel as the
// texts "1" and "0".
void logAnalyticsEvent(const std::string& name, const std::optional<rt::Value::Dictionary>& parameters = std::nullopt);
