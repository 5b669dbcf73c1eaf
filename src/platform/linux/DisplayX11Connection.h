#pragma once

#include "platform/linux/Backend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DisplayServer.h"

// Last: the X headers define macros (Bool, None, Status) that clash with
// names in the project's own headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace platform {

// One connection to the X server shared by the display, pointer and window
// backends, with what they all need: the active outputs and the origin of
// the main one. The global display space of the application is the root
// window's space moved so that the main output sits at (0, 0).
class DisplayX11Connection {
public:
    // None when no X server can be reached.
    static std::shared_ptr<DisplayX11Connection> shared();

    explicit DisplayX11Connection(::Display* display);
    ~DisplayX11Connection();

    ::Display* display() const { return display_; }
    ::Window root() const { return root_; }
    bool hasRandr() const { return hasRandr_; }
    std::mutex& mutex() { return mutex_; }

    // Runs calls and reports whether the server answered any with an error.
    // Called with the mutex held.
    bool runChecked(const std::function<void()>& calls);

    struct Output {
        RROutput id = 0;
        std::string name;
        RRCrtc crtc = 0;
        RRMode mode = 0;
        int x = 0;  // root space
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        Rotation rotation = RR_Rotate_0;
        std::vector<RRMode> modes;
        std::vector<std::uint8_t> edid;
        bool active() const { return crtc != 0 && mode != 0; }
    };
    struct ModeInfo {
        RRMode id = 0;
        unsigned width = 0;
        unsigned height = 0;
        double refresh = 0;
    };

    // Connected outputs in the server's order; with the mutex held.
    std::vector<Output> outputsLocked();
    std::optional<ModeInfo> modeInfoLocked(RRMode mode);
    // The main output: the primary one when it is active, else the first active one.
    std::optional<Output> mainOutputLocked(const std::vector<Output>& outputs);
    // The root-space point of the global origin.
    DisplayPoint originLocked();

private:
    ::Display* display_;
    ::Window root_;
    bool hasRandr_ = false;
    std::mutex mutex_;
};

// What a display's EDID block says about it.
struct EdidInfo {
    std::optional<std::uint32_t> vendor;
    std::optional<std::uint32_t> product;
    std::optional<std::uint32_t> serial;
    std::optional<std::string> name;
};
EdidInfo parseEdid(const std::vector<std::uint8_t>& edid);

}  // namespace platform
