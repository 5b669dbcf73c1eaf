#include "app/Launch.h"

#include <csignal>
#include <memory>

#include <unistd.h>

#include "app/World.h"
#include "capture/QXPipeLineManager.h"
#include "depth/MLDepthModelManager.h"
#include "display/DisplayManager.h"
#include "hid/GlassesLink.h"
#include "hid/QXHIDManager.h"
#include "hid/QXHIDNotifications.h"
#include "hotkeys/GlobalShortcutUtil.h"
#include "platform/sim/DisplayServerSim.h"
#include "runtime/Application.h"
#include "runtime/Timer.h"
#include "services/Bundle.h"
#include "services/QXLogger.h"
#include "ui/QtMainWindowHost.h"
#include "ui/appmenu/QXAppMenu.h"
#include "ui/screens/AppShell.h"
#include "ui/shortcuts/MenuKeyWatch.h"

namespace app {

namespace {

// How often the glasses' display is looked at while waiting for side-by-side 3D.
constexpr double kSideBySideCheckInterval = 1.0;

struct Session {
    std::unique_ptr<World> world;
    std::shared_ptr<QXAppMenu> menu;
    std::shared_ptr<rt::Timer> sideBySideTimer;
    std::vector<rt::ObserverToken> observers;
};

Session& session() {
    static Session s;
    return s;
}

// How long after the connection the status item appears.
constexpr double kStatusItemDelay = 0.5;

// Until the application delegate exists: the status item follows the
// connection, and quitting from the status menu ends the program as SIGTERM
// does (main's signal thread posts will-terminate and stops the loop).
class InterimShell final : public AppShell {
public:
    void showMainWindow() override { session().menu.reset(); }
    void closeLaunchWindow() override {
        rt::Runtime::current().main().asyncAfter(kStatusItemDelay, [] {
            auto& s = session();
            if (!s.menu && QXHIDManager::shared()->connected()) s.menu = makeStatusItemMenu();
        });
    }
    void terminate() override { kill(getpid(), SIGTERM); }
};

bool glassesShowSideBySide() {
    configureDisplays();
    auto glass = DisplayManager::glassDisplay();
    return glass && glass->width >= platform::DisplayServerSim::kGlassesWidth3D;
}

// Until the launch screens exist: once the glasses are there, switch them to
// side-by-side 3D, wait for their display to follow, then connect.
void connectWhenSideBySide() {
    auto& s = session();
    if (s.sideBySideTimer) return;
    QXHIDManager::shared()->setDisplayMode3D();
    s.sideBySideTimer = rt::Timer::schedule(rt::Runtime::current().main(), kSideBySideCheckInterval, true,
                                            [](rt::Timer& timer) {
                                                if (!QXHIDManager::shared()->connected()) return;
                                                if (!glassesShowSideBySide()) {
                                                    QXHIDManager::shared()->setDisplayMode3D();
                                                    return;
                                                }
                                                timer.invalidate();
                                                session().sideBySideTimer.reset();
                                                if (!QXPipeLineManager::shared()->depthVideoPlayer) {
                                                    QXPipeLineManager::shared()->connect();
                                                    if (auto shell = platform::use<AppShell>()) shell->closeLaunchWindow();
                                                }
                                            });
}

}  // namespace

void launch(rt::Runtime& runtime, const LaunchOptions& options) {
    runtime.main().async([&runtime, options] {
        auto& s = session();
        // Everything below logs: the world, with its system log, comes first.
        s.world = World::forMachine(runtime, options.simulate);
        QXLogger::log(OSLogType::Info, std::string("Stereovane ") + Bundle::infoValue("CFBundleShortVersionString").value_or("") +
                                           " launched" + (options.simulate ? " (simulated devices)" : ""));
        startGlassesLink();
        // Creating the shortcut handler registers the six application
        // shortcuts; the menu watch lets them work while a menu is open.
        installMenuKeyWatch();
        GlobalShortcutUtil::shared();
        platform::install<AppShell>(std::make_shared<InterimShell>());
        MLDepthModelManager::shared();
        QXPipeLineManager::shared();
        s.world->mainWindow->makeKeyAndOrderFront();

        auto& center = runtime.notificationCenter();
        s.observers.push_back(center.addObserver(qxnotification::QXGlassConnectedNotification,
                                                 [](const rt::Notification&) { connectWhenSideBySide(); }));
        s.observers.push_back(center.addObserver(qxnotification::QXGlassDisconnectedNotification,
                                                 [](const rt::Notification&) {
                                                     if (auto shell = platform::use<AppShell>()) shell->showMainWindow();
                                                 }));
        s.observers.push_back(center.addObserver(rt::app::kWillTerminate, [](const rt::Notification&) {
            QXHIDManager::shared()->setDisplayMode2D();
        }));
        if (QXHIDManager::shared()->connected()) connectWhenSideBySide();

        center.post(rt::app::kDidFinishLaunching);
        center.post(rt::app::kDidBecomeActive);
    });
}

void shutdown(rt::Runtime& runtime) {
    auto& s = session();
    // Stopped before launch() ran: nothing was started, and without a world
    // nothing below could even log.
    if (!s.world) return;
    if (s.sideBySideTimer) s.sideBySideTimer->invalidate();
    s.sideBySideTimer.reset();
    for (auto token : s.observers) runtime.notificationCenter().removeObserver(token);
    s.observers.clear();
    s.menu.reset();
    platform::install<AppShell>(nullptr);
    QXPipeLineManager::shared()->tearDown();
    removeMenuKeyWatch();
    runtime.drainMainQueue();
    // The world goes last, once the runtime's workers have ended: a block
    // still finishing on a worker (a model load, a log line) finds its
    // services, and work queued after this point is dropped with the runtime.
    runtime.keepUntilWorkersEnd(std::shared_ptr<World>(std::move(s.world)));
}

}  // namespace app
