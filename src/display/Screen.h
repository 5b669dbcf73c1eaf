#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/Display.h"
#include "platform/DisplayServer.h"

// A screen as windows see it, with a few queries about the display behind
// it. Frames are in the screen space: origin at the bottom left of the main
// display, y upward. The queries go to the display server the screen was
// read from.
class Screen {
public:
    Screen(platform::ScreenInfo info, std::shared_ptr<platform::DisplayServer> server)
        : info_(info), server_(std::move(server)) {}

    // Read anew at every call; the main screen first.
    static std::vector<Screen> screens(const std::shared_ptr<platform::DisplayServer>& server);
    static std::optional<Screen> mainScreen(const std::shared_ptr<platform::DisplayServer>& server);

    std::uint32_t displayID() const { return info_.displayID; }
    platform::DisplayRect frame() const { return info_.frame; }
    platform::DisplayRect visibleFrame() const { return info_.visibleFrame; }

    // None when the display does not know the number.
    std::optional<std::uint32_t> vendorNumber() const;
    std::optional<std::uint32_t> modelNumber() const;
    std::optional<std::uint32_t> serialNumber() const;
    // The product name the display registry gives the display.
    std::optional<std::string> displayName() const;

private:
    platform::ScreenInfo info_;
    std::shared_ptr<platform::DisplayServer> server_;
};

// The screen of a display on the server; none (and "Display id is nil"
// logged) without a display.
std::optional<Screen> screenForDisplayID(const std::shared_ptr<platform::DisplayServer>& server,
                                         const std::shared_ptr<Display>& display);
