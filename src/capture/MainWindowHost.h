#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/DisplayServer.h"

class StereoPairView;

// The part of the application delegate that the capture pipeline uses: the
// main window and its view. None is installed when there is no application
// delegate (tools, most tests), so callers ask with platform::find; the
// window itself may be missing too.
// Geometry is in the screen space (origin at the bottom left of the main
// display, y upward). Main queue only.
class MainWindowHost {
public:
    virtual ~MainWindowHost() = default;

    virtual bool hasWindow() const = 0;
    virtual std::optional<std::uint32_t> windowNumber() const = 0;
    virtual platform::DisplayRect windowFrame() const = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual void setFrameOrigin(platform::DisplayPoint origin) = 0;
    virtual void toggleFullScreen() = 0;
    virtual void removeContentSubviews() = 0;
    virtual void close() = 0;
    // Puts the view into the main window's view, filling it, on black; false
    // when there is no such view.
    virtual bool addToMainView(const std::shared_ptr<StereoPairView>& view) = 0;
};
