#pragma once

#include <memory>

namespace platform {
class SimulatedGlasses;
}

// Starting the glasses link at program start: installs the HID backend and
// creates the shared QXHIDManager, which opens the link. Real glasses are
// used through hidapi when they are attached, the simulated glasses when none
// are or when asked for. Call once, on the main thread, with the program's
// runtime current; attach and replies follow on the main queue.
struct GlassesLink {
    bool simulated = false;
    // The simulated glasses when they were chosen, for the display server's
    // simulation to follow their display mode.
    std::shared_ptr<platform::SimulatedGlasses> simulatedGlasses;
};

GlassesLink startGlassesLink(bool forceSimulated);
