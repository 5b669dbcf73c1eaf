#pragma once

#include <memory>
#include <optional>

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

// The kind of desktop session the program runs in, which picks the
// backends of the displays, the capture and the keyboard.
enum class SessionKind { x11, wayland };

// What the environment says: a Wayland compositor when WAYLAND_DISPLAY is
// set (or the session is a Wayland one with no X display at all), else X11.
// A forced kind wins.
SessionKind chooseSessionKind(const char* waylandDisplay, const char* sessionType, const char* x11Display,
                              std::optional<SessionKind> forced);
// The same from this process's environment.
SessionKind sessionKindFromEnvironment(std::optional<SessionKind> forced);

struct WorldChoice {
    // Simulated glasses and desk even when real glasses are attached.
    bool simulate = false;
    // Simulated glasses on the session's real desktop (its displays,
    // screen capture and keyboard).
    bool simulateGlassesOnly = false;
    SessionKind session = SessionKind::x11;
};

// Everything the program runs on: every platform backend and every seam
// between the layers, installed in the current runtime in one list. There
// are two worlds: the real one (the attached glasses, the session's
// displays and screen: the X server's, or on Wayland the compositor's
// through Qt and the desktop portal) and the simulated one (simulated
// glasses and a simulated desk: a laptop panel and the glasses' display,
// which follows the glasses between 2D and side-by-side 3D), and between
// them simulated glasses on the real desktop; the machine's own services
// (log, crash reporter, HTTP, child processes, sleep, keyboard) are real in
// all.
// Destroying the world removes what it installed in the reverse order.
// Build and destroy it on the main thread with the runtime current, a Qt
// application made.
class World {
public:
    static std::unique_ptr<World> real(rt::Runtime& runtime, SessionKind session = SessionKind::x11);
    static std::unique_ptr<World> simulated(rt::Runtime& runtime);
    // Simulated glasses on the session's real desktop.
    static std::unique_ptr<World> withSimulatedGlasses(rt::Runtime& runtime, SessionKind session);
    // The simulated world without glasses attached when none of the maker's
    // glasses are, or when asked for; the real one otherwise.
    static std::unique_ptr<World> forMachine(rt::Runtime& runtime, bool forceSimulated);
    static std::unique_ptr<World> forMachine(rt::Runtime& runtime, const WorldChoice& choice);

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
    void installMachine(rt::Runtime& runtime, SessionKind session);
    void installKeyboard(rt::Runtime& runtime, SessionKind session);
    void installDesktop(rt::Runtime& runtime, SessionKind session);
    void installSimulatedGlasses();
    void plugSimulatedGlassesDisplay(rt::Runtime& runtime);
    void installSimulatedDevices(rt::Runtime& runtime);
    void installShellSeams();
    void installAnalytics();

    platform::Installations installations_;
};

}  // namespace app
