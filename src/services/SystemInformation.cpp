#include "services/SystemInformation.h"

#include "platform/SystemInfo.h"
#include "services/AnalyticsEvents.h"
#include "services/ServiceLayer.h"
#include "services/Utf8.h"

bool isIntelMac() {
    const auto info = ServiceLayer::systemInfo();
    if (info->machine() == "x86_64") return true;
    return info->machine() == "i386";
}

std::string deviceModel() { return deviceModel(*ServiceLayer::systemInfo()); }

std::string deviceModel(const platform::SystemInfo& info) {
    auto property = info.modelProperty();
    if (!property || !utf8::isValid(*property)) return "Unknown";
    // The property ends in a zero byte; control characters at both ends go.
    std::string text = *property;
    auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    while (!text.empty() && isControl(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isControl(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

void logAnalyticsEvent(const std::string& name, const std::optional<rt::Value::Dictionary>& parameters) {
    rt::Value::Dictionary copy;
    if (parameters) {
        for (const auto& [key, value] : *parameters) {
            if (auto b = value.asBool()) copy.emplace(key, *b ? "1" : "0");
            else copy.emplace(key, value);
        }
    }
    analyticsEvents().logEventWithName(name, copy);
}
