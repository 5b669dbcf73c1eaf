#pragma once

#include <memory>

#include "platform/Platform.h"

namespace rt {
class Runtime;
}
namespace platform {
class DisplayServerSim;
class SimulatedGlasses;
}  // namespace platform
class QtMainWindowHost;

namespace app {

// Everything the program runs on: every platform backend and every seam
// between the layers, installed in the current runtime in one list. There
// are two worlds: the real one (the attached glasses, the X server's
// displays and screen) and the simulated one (simulated glasses and a
// simulated desk: a laptop panel and the glasses' display, which follows the
// glasses between 2D and side-by-side 3D); the machine's own services (log,
// crash reporter, HTTP, child processes, sleep, keyboard) are real in both.
// Destroying the world removes what it installed in the reverse order.
// Build and destroy it on the main thread with the runtime current, a Qt
// application made.
class World {
public:
    static std::unique_ptr<World> real(rt::Runtime& runtime);
    static std::unique_ptr<World> simulated(rt::Runtime& runtime);
    // The simulated world without glasses attached when none of the maker's
    // glasses are, or when asked for; the real one otherwise.
    static std::unique_ptr<World> forMachine(rt::Runtime& runtime, bool forceSimulated);

    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    bool isSimulated() const { return simulatedGlasses != nullptr; }

    // The simulated world's glasses and desk, for what drives them.
    std::shared_ptr<platform::SimulatedGlasses> simulatedGlasses;
    std::shared_ptr<platform::DisplayServerSim> simulatedDisplays;
    // The main window the pipeline draws into.
    std::shared_ptr<QtMainWindowHost> mainWindow;

private:
    World() = default;
    void installMachine(rt::Runtime& runtime);
    void installRealDevices(rt::Runtime& runtime);
    void installSimulatedDevices(rt::Runtime& runtime);
    void installShellSeams();
    void installAnalytics();

    platform::Installations installations_;
};

}  // namespace app
