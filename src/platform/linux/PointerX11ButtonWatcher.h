#pragma once

#include "platform/linux/Backend.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/DisplayServer.h"

// Xlib's types without its macros in this header.
struct _XDisplay;

namespace platform {

// Mouse-button presses anywhere on the X screen, whichever client's window
// they land on. X sends a client the presses on its own windows only, so
// this watches the raw button events of XInput 2 on a connection of its own,
// read by a thread of its own. Each press of a button is told to the
// handler on that thread, with where the pointer was and whether the window
// under it belongs to this process.
class PointerX11ButtonWatcher {
public:
    // The middle button and the wheel's steps are "other".
    enum class Button { left, right, other };
    struct Press {
        Button button = Button::left;
        DisplayPoint root;  // root-window coordinates
        bool onOwnWindow = false;
    };
    using Handler = std::function<void(const Press&)>;

    // None when no X server can be reached or it lacks XInput 2.1 (raw
    // events of the master pointer).
    static std::unique_ptr<PointerX11ButtonWatcher> start(Handler handler);
    ~PointerX11ButtonWatcher();
    PointerX11ButtonWatcher(const PointerX11ButtonWatcher&) = delete;
    PointerX11ButtonWatcher& operator=(const PointerX11ButtonWatcher&) = delete;

    // Whether the window under the pointer, or one it lies inside, carries
    // this process's ID (_NET_WM_PID, which toolkits set on their windows).
    static bool pointerIsOverOwnWindow(_XDisplay* display, unsigned long root);

private:
    PointerX11ButtonWatcher(_XDisplay* display, int xiOpcode, Handler handler);
    void readEvents();
    void handleRawPress(int detail);

    _XDisplay* display_;
    unsigned long root_;
    const int xiOpcode_;
    const Handler handler_;
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace platform
