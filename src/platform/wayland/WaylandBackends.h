#pragma once

#include "platform/wayland/Backend.h"

#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/CapturePermission.h"

// The Wayland backends of the platform services, for the program's world to
// install (src/app) when the session is a Wayland one. They use Qt (its
// screens, its D-Bus connection) and must be made on the main thread with a
// Qt application made. Only the world and the backends' own tests include
// this.
namespace rt {
class Queue;
class UserDefaults;
}  // namespace rt

namespace platform {

class CaptureService;
class DisplayServer;
class HotKeyService;
class ScreenParametersMonitor;
class VirtualDisplay;
class VirtualDisplayFactory;

// The displays the compositor announces to Qt (name, maker, model,
// geometry, refresh). The compositor owns the arrangement: a configuration
// that would move or switch a display cannot be completed.
std::shared_ptr<DisplayServer> makeDisplayServerQtScreens();
// Screens added, removed, moved or switched, as Qt hears of them.
std::shared_ptr<ScreenParametersMonitor> makeScreenParametersQtScreens();
// The identifier the display server gives the compositor's output of that
// name (HEADLESS-2, DP-1).
std::uint32_t displayIDForOutputName(const std::string& name);
// Virtual displays as outputs the compositor makes over sway's IPC
// ($SWAYSOCK); none when no such compositor answers.
std::shared_ptr<VirtualDisplayFactory> makeVirtualDisplayFactorySway();
// A monitor of simulated hardware plugged into sway: an output the
// compositor makes once settings are applied (their largest mode), listed
// by the display server under the monitor's EDID product name, as the
// compositor lists a real monitor; unplugged when released. None when no
// such compositor answers.
std::unique_ptr<VirtualDisplay> plugMonitorSway(const std::string& productName);

// Global shortcuts through the desktop's GlobalShortcuts portal, or none
// when the desktop has no backend for it. Failures of the portal go to log.
std::shared_ptr<HotKeyService> openHotKeyServicePortal(rt::Queue& mainQueue,
                                                       std::function<void(const std::string&)> log);
// For tests: the keys the desktop has each bound shortcut on, by its ID.
std::map<std::string, std::string> hotKeyServicePortalTriggers(HotKeyService& service);

// Hot keys caught while one of the application's windows has the keyboard
// focus: what a Wayland client can do without a global-shortcuts portal.
std::shared_ptr<HotKeyService> makeHotKeyServiceFocusedWindow(rt::Queue& mainQueue);

// What the desktop's screen-cast portal has answered: shared by the capture
// service, which records the user's choice, and the permission seam, which
// reports it. The restore token of the last granted cast is kept in the
// preferences, so the desktop's picker is shown once rather than at every
// launch.
class ScreenCastGrant {
public:
    explicit ScreenCastGrant(rt::UserDefaults& preferences) : preferences_(preferences) {}

    // The preferences key of the restore token.
    static constexpr const char* kRestoreTokenKey = "ScreenCastRestoreToken";

    std::optional<std::string> restoreToken() const;
    void setRestoreToken(const std::string& token);
    void forgetRestoreToken();
    // Why the last capture could not start (the user declined, PipeWire
    // failed), until a capture starts or the user asks again; none when it
    // could. Main thread only.
    const std::optional<CaptureDenial>& failure() const { return failure_; }
    void setFailure(std::optional<CaptureDenial> failure) { failure_ = std::move(failure); }

private:
    rt::UserDefaults& preferences_;
    std::optional<CaptureDenial> failure_;
};

// Screen capture through org.freedesktop.portal.ScreenCast and a PipeWire
// stream of the monitor the user (or the stored grant) picked. The displays
// offered are the display server's.
std::shared_ptr<CaptureService> makeCaptureServicePortal(std::shared_ptr<DisplayServer> displays,
                                                         std::shared_ptr<ScreenCastGrant> grant);
// Granted while the desktop has a screen-cast portal and the last capture
// did not fail for the user's refusal or for PipeWire; asking again lets the
// next capture try (and show the picker). A missing portal is told with the
// packages that bring it on the desktop of $XDG_CURRENT_DESKTOP.
std::shared_ptr<CapturePermission> makeCapturePermissionPortal(std::shared_ptr<ScreenCastGrant> grant);

}  // namespace platform
