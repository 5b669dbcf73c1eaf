#include "display/Screen.h"

#include "platform/Platform.h"
#include "services/QXLogger.h"

std::vector<Screen> Screen::screens() {
    std::vector<Screen> result;
    for (const auto& info : platform::use<platform::DisplayServer>()->screens()) result.emplace_back(info);
    return result;
}

std::optional<Screen> Screen::mainScreen() {
    auto all = screens();
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<std::uint32_t> Screen::vendorNumber() const {
    const auto n = platform::use<platform::DisplayServer>()->vendorNumber(displayID());
    return n == platform::kDisplayUnknownNumber ? std::nullopt : std::optional<std::uint32_t>(n);
}

std::optional<std::uint32_t> Screen::modelNumber() const {
    const auto n = platform::use<platform::DisplayServer>()->modelNumber(displayID());
    return n == platform::kDisplayUnknownNumber ? std::nullopt : std::optional<std::uint32_t>(n);
}

std::optional<std::uint32_t> Screen::serialNumber() const {
    const auto n = platform::use<platform::DisplayServer>()->serialNumber(displayID());
    return n == 0 ? std::nullopt : std::optional<std::uint32_t>(n);
}

namespace {

// A registry entry's number matches the display's when both are known and
// equal, or when the entry lacks it and the display does not know it either.
bool numberMatches(const rt::Value::Dictionary& info, const char* key, std::uint32_t displayValue,
                   std::uint32_t unknown) {
    auto it = info.find(key);
    const auto number = it == info.end() ? std::nullopt : it->second.asInt();
    if (!number) return displayValue == unknown;
    return displayValue != unknown && *number == static_cast<std::int64_t>(displayValue);
}

}  // namespace

std::optional<std::string> Screen::displayName() const {
    auto server = platform::use<platform::DisplayServer>();
    const auto vendor = server->vendorNumber(displayID());
    const auto model = server->modelNumber(displayID());
    const auto serial = server->serialNumber(displayID());
    for (const auto& info : server->registryDisplayInfo()) {
        if (!numberMatches(info, "DisplayVendorID", vendor, platform::kDisplayUnknownNumber) ||
            !numberMatches(info, "DisplayProductID", model, platform::kDisplayUnknownNumber) ||
            !numberMatches(info, "DisplaySerialNumber", serial, 0)) {
            continue;
        }
        auto it = info.find("DisplayProductName");
        const auto* names = it == info.end() ? nullptr : it->second.asDictionary();
        if (!names || names->empty()) continue;
        if (auto name = names->begin()->second.asString()) return name;
    }
    return std::nullopt;
}

std::optional<Screen> screenForDisplayID(const std::shared_ptr<Display>& display) {
    if (!display) {
        QXLogger::log(OSLogType::Error, "Display id is nil");
        return std::nullopt;
    }
    for (const auto& screen : Screen::screens()) {
        if (screen.displayID() == display->identifier) return screen;
    }
    return std::nullopt;
}
