/*
 * Drives a pointer device of the compositor over a Wayland connection of its own: open connects,
 * binds the seat and the virtual-pointer manager from the registry, and asks the manager for a
 * pointer. Interface tables are built by hand here so that libwayland can marshal requests by
 * opcode without generated protocol code. moveTo and click rely on open having made the pointer,
 * and each event is followed by a frame and a roundtrip. Every timestamp comes from one static
 * clock shared by all pointers.
 */
#include "VirtualPointer.h"

#include <cstring>

#include <wayland-client.h>

namespace testsupport {

namespace {

// The two interfaces of wlr-virtual-pointer-unstable-v1 that the test uses,
// at version 1: the manager's first request makes a pointer, and the
// pointer's requests are motion, motion_absolute, button, axis, frame,
// axis_source, axis_stop and axis_discrete, in that order.
const wl_interface* const kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message kPointerRequests[] = {
    {"motion", "uff", const_cast<const wl_interface**>(kNoTypes)},
    {"motion_absolute", "uuuuu", const_cast<const wl_interface**>(kNoTypes)},
    {"button", "uuu", const_cast<const wl_interface**>(kNoTypes)},
    {"axis", "uuf", const_cast<const wl_interface**>(kNoTypes)},
    {"frame", "", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_source", "u", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_stop", "uu", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_discrete", "uufi", const_cast<const wl_interface**>(kNoTypes)},
};
// Version 1 with eight requests and no events; a request's opcode is its index in
// kPointerRequests.
const wl_interface kPointerInterface = {"zwlr_virtual_pointer_v1", 1, 8, kPointerRequests, 0, nullptr};
const wl_interface* kCreateTypes[] = {&wl_seat_interface, &kPointerInterface};
// "?on" is a nullable seat object and then the new pointer's id; kCreateTypes gives their
// interfaces in that order.
const wl_message kManagerRequests[] = {{"create_virtual_pointer", "?on", kCreateTypes}};
const wl_interface kManagerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 1, kManagerRequests, 0, nullptr};

// Opcodes as indices in kPointerRequests: motion_absolute 1, button 2, frame 4.
enum PointerRequest : std::uint32_t { kMotionAbsolute = 1, kButton = 2, kFrame = 4 };
constexpr std::uint32_t kCreateVirtualPointer = 0;
constexpr std::uint32_t kLeftButton = 0x110;  // BTN_LEFT
constexpr std::uint32_t kPressed = 1;
constexpr std::uint32_t kReleased = 0;
// How long, in the device's time, a move takes and a button is held.
constexpr std::chrono::milliseconds kMoveTime{16};
constexpr std::chrono::milliseconds kPressTime{80};

struct Globals {
    wl_proxy* seat = nullptr;
    wl_proxy* manager = nullptr;
};

// Only the first seat and the first manager announced are bound, at version 1; later ones are
// ignored.
void announce(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (!globals->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        globals->seat = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!globals->manager && std::strcmp(interface, kManagerInterface.name) == 0)
        globals->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kManagerInterface, 1));
}
void withdraw(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {announce, withdraw};

}  // namespace

// The pointer goes before the manager and seat it came from, and the connection last.
VirtualPointer::~VirtualPointer() {
    // Ending the connection removes the device from the seat.
    if (pointer_) wl_proxy_destroy(pointer_);
    if (manager_) wl_proxy_destroy(manager_);
    if (seat_) wl_proxy_destroy(seat_);
    if (display_) wl_display_disconnect(display_);
}

std::string VirtualPointer::open(QSize layout) {
    layout_ = layout;
    display_ = wl_display_connect(nullptr);
    if (!display_) return "the compositor cannot be reached";
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    // The roundtrip has the registry announce every global, so announce has filled globals before
    // they are read.
    wl_display_roundtrip(display_);
    wl_registry_destroy(registry);
    seat_ = globals.seat;
    manager_ = globals.manager;
    if (!seat_ || !manager_) return "the compositor offers no virtual pointer";
    // Arguments follow "?on": the seat, then null in the new-id slot, which libwayland fills with
    // the new proxy.
    pointer_ = wl_proxy_marshal_constructor(manager_, kCreateVirtualPointer, &kPointerInterface, seat_, nullptr);
    wl_display_roundtrip(display_);
    return pointer_ ? std::string() : "the compositor made no virtual pointer";
}

void VirtualPointer::frame() {
    wl_proxy_marshal(pointer_, kFrame);
    // The roundtrip returns once the compositor has handled the events, so the test sees their
    // effect afterwards.
    wl_display_roundtrip(display_);
}

std::uint32_t VirtualPointer::later(std::chrono::milliseconds step) {
    // One clock for every pointer a test program makes: the application
    // remembers its last press from one to the next.
    static std::uint32_t time = 0;
    // With click's default, a move at time 16 is followed by a press at 1016 and a release at
    // 1096.
    time += std::uint32_t(step.count());
    return time;
}

void VirtualPointer::moveTo(QPoint point) {
    // The compositor scales x by width and y by height over the layout: (640, 360) in 1280x720 is
    // its centre.
    wl_proxy_marshal(pointer_, kMotionAbsolute, later(kMoveTime), std::uint32_t(point.x()), std::uint32_t(point.y()),
                     std::uint32_t(layout_.width()), std::uint32_t(layout_.height()));
    frame();
}

// Press and release each end in their own frame, 80 ms of device time apart.
void VirtualPointer::click(std::chrono::milliseconds after) {
    wl_proxy_marshal(pointer_, kButton, later(after), kLeftButton, kPressed);
    frame();
    wl_proxy_marshal(pointer_, kButton, later(kPressTime), kLeftButton, kReleased);
    frame();
}

}  // namespace testsupport
