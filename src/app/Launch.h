#pragma once

#include "runtime/Runtime.h"

namespace app {

struct LaunchOptions {
    // Use the simulated glasses and displays even when real ones are there.
    bool simulate = false;
};

// Installs the platform backends and starts the application's work.
void launch(rt::Runtime& runtime, const LaunchOptions& options);
// Releases what launch() started, in reverse order.
void shutdown(rt::Runtime& runtime);

}  // namespace app
