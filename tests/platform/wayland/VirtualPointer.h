#pragma once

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
class VirtualPointer {
public:
    VirtualPointer() = default;
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;

    // Empty when the pointer is there; otherwise why it cannot be.
    std::string open(QSize layout);
    void moveTo(QPoint point);
    void click();

private:
    void frame();

    wl_display* display_ = nullptr;
    wl_proxy* seat_ = nullptr;
    wl_proxy* manager_ = nullptr;
    wl_proxy* pointer_ = nullptr;
    QSize layout_;
    unsigned time_ = 0;
};

}  // namespace testsupport
