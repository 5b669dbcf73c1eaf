#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <QPoint>
#include <QSize>

struct wl_display;
struct wl_proxy;

namespace testsupport {

// A pointer device of the compositor's seat, driven by a test through the
// wlroots virtual-pointer protocol on a Wayland connection of its own: a
// headless sway has no input device, and without one its clients get no
// pointer at all. Moves are in the compositor's layout coordinates.
//
// The compositor hands each event on with the device's time, and a client
// takes two presses at one place within its double-click interval (Qt:
// 400 ms) for a double click: a click comes a second of the device's time
// after the event before it, as a user's would, unless the test asks for a
// quicker one.
class VirtualPointer {
public:
    VirtualPointer() = default;
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    // Empty when the pointer is there; otherwise why it cannot be.
    std::string open(QSize layout);
    void moveTo(QPoint point);
    void click(std::chrono::milliseconds after = std::chrono::seconds(1));

private:
    void frame();
    // The device's time, in milliseconds, that much later.
    static std::uint32_t later(std::chrono::milliseconds step);

    wl_display* display_ = nullptr;
    wl_proxy* seat_ = nullptr;
    wl_proxy* manager_ = nullptr;
    wl_proxy* pointer_ = nullptr;
    QSize layout_;
};

}  // namespace testsupport
