#pragma once

#include "runtime/Runtime.h"

namespace app {

struct LaunchOptions {
    // Use the simulated glasses and displays even when real ones are there.
    bool simulate = false;
};

// Builds the program's world (World: the real one, or the simulated one
// without glasses or when asked for) and starts the application's work: the
// glasses link, the displays, and, once the glasses show side-by-side 3D,
// the conversion pipeline in the main window. Call with the runtime's main
// loop about to run and, for a window, a Qt application made.
void launch(rt::Runtime& runtime, const LaunchOptions& options);
// Releases what launch() started, the world last, in reverse order.
void shutdown(rt::Runtime& runtime);

}  // namespace app
