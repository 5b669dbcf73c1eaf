#pragma once

#include <map>
#include <optional>
#include <string>

#include "runtime/Value.h"

bool isIntelMac();
// The machine's model identifier, "Unknown" when it cannot be read.
std::string deviceModel();
// Model identifier to marketing name.
const std::map<std::string, std::string>& macModelNames();

// Hands an event to the analytics interface; Bool parameters travel as the
// texts "1" and "0".
void logAnalyticsEvent(const std::string& name, const std::optional<rt::Value::Dictionary>& parameters = std::nullopt);
