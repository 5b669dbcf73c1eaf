#pragma once

#include <string>

namespace platform {

// Whether a connector name is a built-in panel's (a laptop's screen), as
// X servers and Wayland compositors name them alike.
inline bool isPanelName(const std::string& name) {
    for (const char* prefix : {"eDP", "LVDS", "DSI"}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace platform
