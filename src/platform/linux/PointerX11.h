#pragma once

#include "platform/linux/Backend.h"

#include <cstdint>

#include "platform/Pointer.h"

namespace platform {

// For tests: how many button presses of any button the X11 pointer's
// watcher has handed to the main queue, told to monitors or not (0 for
// another backend). A test waits for it before it moves the pointer on,
// since the watcher asks where the pointer is when it reads a press.
std::uint64_t pointerX11PressesRead(Pointer& pointer);

}  // namespace platform
