#pragma once

#include "app/World.h"
#include "runtime/Runtime.h"

namespace app {

struct LaunchOptions {
    // Use the simulated glasses and displays even when real ones are there.
    bool simulate = false;
    // Simulated glasses on the session's real desktop.
    bool simulateGlassesOnly = false;
    // The desktop session, as found in the environment or forced.
    SessionKind session = SessionKind::x11;
};

// Builds the program's world (World: the real one, or the simulated one
// without glasses or when asked for), makes the application delegate, which
// installs itself as the shell, and runs its start-up: the launch window,
// the glasses link, the shortcuts, the depth network and the keep-awake
// child. Call with the runtime's main
// loop about to run and, for a window, a Qt application made.
void launch(rt::Runtime& runtime, const LaunchOptions& options);
// Releases what launch() started, the world last, in reverse order.
void shutdown(rt::Runtime& runtime);
// Another start of the program asked this one to show itself: the
// application delegate shows its launch window, or its status menu once
// launched. Main thread.
void reopen();

}  // namespace app
