#include "display/WindowRescue.h"

#include <algorithm>
#include <cmath>

#include "display/DisplayManager.h"
#include "services/QXLogger.h"

bool rescueTrappedWindows(platform::WindowSystem& windows, platform::DisplayServer& displays) {
    if (!windows.isProcessTrusted(false)) {
        QXLogger::log(OSLogType::Info, "Accessibility is not enabled");
        return false;
    }
    configureDisplays();
    const platform::ProcessID self = windows.currentProcessIdentifier();
    bool result = false;
    for (const auto& app : windows.runningApplications()) {
        if (!app.isRegular || app.bundleIdentifier == std::optional<std::string>(kFinderBundleIdentifier)) continue;
        if (app.processIdentifier == self) continue;
        auto appWindows = windows.windows(app.processIdentifier);
        if (!appWindows) continue;
        for (platform::WindowRef window : *appWindows) {
            if (!isWindowTrappedInGlassScreen(windows, displays, window)) continue;
            if (!displays.screens().empty()) windows.setWindowPosition(window, {0, 0});
            result = true;
        }
    }
    return result;
}

bool isWindowTrappedInGlassScreen(platform::WindowSystem& windows, platform::DisplayServer& displays,
                                  platform::WindowRef window) {
    const auto position = windows.windowPosition(window);
    if (!position) return false;
    const auto size = windows.windowSize(window);
    if (!size) return false;
    const auto glass = DisplayManager::glassDisplay();
    if (!glass) return false;

    const platform::DisplayRect bounds = displays.bounds(glass->identifier);
    const double left = std::max(position->x, bounds.x);
    const double right = std::min(position->x + size->x, bounds.x + bounds.width);
    const double top = std::max(position->y, bounds.y);
    const double bottom = std::min(position->y + size->y, bounds.y + bounds.height);
    const double width = right - left;
    const double height = bottom - top;
    // Trapped only when the window covers some area of the glasses' screen:
    // a window that merely touches its edge is still within reach.
    if (!(std::isnormal(width) && width > 0 && std::isnormal(height) && height > 0)) return false;

    if (auto pid = windows.windowProcessIdentifier(window)) {
        for (const auto& app : windows.runningApplications()) {
            if (app.processIdentifier != *pid) continue;
            QXLogger::log(OSLogType::Info,
                          "Found app: " + app.localizedName.value_or("unknown application") + " trapped in glass screen");
            break;
        }
    }
    return true;
}
