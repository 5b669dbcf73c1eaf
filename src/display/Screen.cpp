/*
 * Reads screens and display details from a display server. screens wraps each ScreenInfo with the
 * server, and the number queries turn the server's unknown markers into none. displayName matches
 * the display's vendor, model and serial numbers against registry entries to find a product name.
 * screenForDisplayID scans a fresh screen list for a display's identifier.
 */
#include "display/Screen.h"

#include "services/QXLogger.h"

std::vector<Screen> Screen::screens(const std::shared_ptr<platform::DisplayServer>& server) {
    std::vector<Screen> result;
    for (const auto& info : server->screens()) result.emplace_back(info, server);
    return result;
}

std::optional<Screen> Screen::mainScreen(const std::shared_ptr<platform::DisplayServer>& server) {
    auto all = screens(server);
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<std::uint32_t> Screen::vendorNumber() const {
    const auto n = server_->vendorNumber(displayID());
    return n == platform::kDisplayUnknownNumber ? std::nullopt : std::optional<std::uint32_t>(n);
}

std::optional<std::uint32_t> Screen::modelNumber() const {
    const auto n = server_->modelNumber(displayID());
    return n == platform::kDisplayUnknownNumber ? std::nullopt : std::optional<std::uint32_t>(n);
}

std::optional<std::uint32_t> Screen::serialNumber() const {
    const auto n = server_->serialNumber(displayID());
    // Serial numbers use 0 as unknown, unlike vendor and model numbers, which use
    // kDisplayUnknownNumber.
    return n == 0 ? std::nullopt : std::optional<std::uint32_t>(n);
}

namespace {

// A registry entry's number matches the display's when both are known and
// equal, or when the entry lacks it and the display does not know it either.
bool numberMatches(const rt::Value::Dictionary& info, const char* key, std::uint32_t displayValue,
                   std::uint32_t unknown) {
    auto it = info.find(key);
    const auto number = it == info.end() ? std::nullopt : it->second.asInt();
    // Example: an entry without DisplaySerialNumber matches only a display whose serial is 0, and
    // an entry with 1234 matches only serial 1234.
    if (!number) return displayValue == unknown;
    return displayValue != unknown && *number == static_cast<std::int64_t>(displayValue);
}

}  // namespace

std::optional<std::string> Screen::displayName() const {
    auto& server = server_;
    const auto vendor = server->vendorNumber(displayID());
    const auto model = server->modelNumber(displayID());
    const auto serial = server->serialNumber(displayID());
    // The first entry that matches all three numbers and has a name wins.
    for (const auto& info : server->registryDisplayInfo()) {
        if (!numberMatches(info, "DisplayVendorID", vendor, platform::kDisplayUnknownNumber) ||
            !numberMatches(info, "DisplayProductID", model, platform::kDisplayUnknownNumber) ||
            !numberMatches(info, "DisplaySerialNumber", serial, 0)) {
            continue;
        }
        auto it = info.find("DisplayProductName");
        // DisplayProductName holds a dictionary of names, and the first entry in its order is
        // used. If that first value is not a string, the search moves on to the next registry
        // entry.
        const auto* names = it == info.end() ? nullptr : it->second.asDictionary();
        if (!names || names->empty()) continue;
        if (auto name = names->begin()->second.asString()) return name;
    }
    return std::nullopt;
}

std::optional<Screen> screenForDisplayID(const std::shared_ptr<platform::DisplayServer>& server,
                                         const std::shared_ptr<Display>& display) {
    if (!display) {
        QXLogger::log(OSLogType::Error, "Display id is nil");
        return std::nullopt;
    }
    for (const auto& screen : Screen::screens(server)) {
        if (screen.displayID() == display->identifier) return screen;
    }
    return std::nullopt;
}
