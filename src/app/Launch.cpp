#include "app/Launch.h"

#include <csignal>
#include <memory>

#include <unistd.h>

#include "capture/MainWindowHost.h"
#include "capture/QXPipeLineManager.h"
#include "capture/StereoPairView.h"
#include "depth/MLDepthModelManager.h"
#include "display/DisplayManager.h"
#include "display/DisplayShell.h"
#include "hid/GlassServiceAdapters.h"
#include "hid/GlassesLink.h"
#include "hid/QXHIDManager.h"
#include "hid/QXHIDNotifications.h"
#include "hotkeys/GlobalShortcutUtil.h"
#include "platform/HotKeyService.h"
#include "platform/linux/HotKeyServiceX11.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "platform/Platform.h"
#include "platform/sim/BacklightSim.h"
#include "platform/sim/CaptureServiceSim.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "platform/sim/PointerSim.h"
#include "platform/sim/VirtualDisplayFactorySim.h"
#include "platform/sim/WindowSystemSim.h"
#include "runtime/Application.h"
#include "runtime/Timer.h"
#include "services/Bundle.h"
#include "services/QXLogger.h"
#include "ui/QtMainWindowHost.h"
#include "ui/SBSFastView.h"
#include "ui/appmenu/QXAppMenu.h"
#include "ui/screens/AppShell.h"
#include "ui/shortcuts/MenuKeyWatch.h"

namespace app {

namespace {

// How often the glasses' display is looked at while waiting for side-by-side 3D.
constexpr double kSideBySideCheckInterval = 1.0;

// The shell's answer to the display code: the conversion runs while the
// pipeline holds a frame player.
class PipelineShell final : public DisplayShell {
public:
    bool hasFramePlayer() override { return QXPipeLineManager::shared()->depthVideoPlayer != nullptr; }
    void showToastInMainWindow(const std::string&) override {}
};

struct Session {
    GlassesLink link;
    std::shared_ptr<QXAppMenu> menu;
    std::shared_ptr<QtMainWindowHost> host;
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

// Simulated desk: a laptop panel and the glasses' display, which follows
// the simulated glasses between 2D and side-by-side 3D; the capture of
// these displays draws a moving test scene.
void installSimulatedDesk(const std::shared_ptr<platform::SimulatedGlasses>& glasses) {
    auto server = std::make_shared<platform::DisplayServerSim>();
    platform::install<platform::DisplayServer>(server);
    platform::install<platform::VirtualDisplayFactory>(std::make_shared<platform::VirtualDisplayFactorySim>(server));
    platform::install<platform::Pointer>(std::make_shared<platform::PointerSim>(server));
    platform::install<platform::Backlight>(std::make_shared<platform::BacklightSim>());
    platform::install<platform::WindowSystem>(std::make_shared<platform::WindowSystemSim>());
    platform::install<platform::CaptureService>(std::make_shared<platform::CaptureServiceSim>());
    server->addDisplay(platform::DisplayServerSim::builtInDisplay());
    const auto glassesID = server->addDisplay(platform::DisplayServerSim::glassesDisplay());
    if (glasses) {
        std::weak_ptr<platform::DisplayServerSim> weakServer = server;
        glasses->addDisplayObserver([weakServer, glassesID](platform::SimulatedGlasses::DisplaySize size, std::uint8_t) {
            if (auto s = weakServer.lock())
                s->setDisplaySize(glassesID, static_cast<std::uint32_t>(size.width),
                                  static_cast<std::uint32_t>(size.height));
        });
    }
}

// Global shortcuts: X key grabs wherever an X server answers, simulated
// glasses or not, since the keyboard is real either way; presses made by hand
// only without X. Creating the shortcut handler registers the six
// application shortcuts; the menu watch lets them work while a menu is open.
void installGlobalShortcuts(rt::Runtime& runtime) {
    std::shared_ptr<platform::HotKeyService> hotKeys = platform::openHotKeyServiceX11(runtime.main());
    if (hotKeys)
        QXLogger::log(OSLogType::Info, "Global shortcuts use the X server's keyboard");
    else
        hotKeys = std::make_shared<platform::HotKeyServiceSim>();
    platform::install<platform::HotKeyService>(hotKeys);
    installMenuKeyWatch();
    GlobalShortcutUtil::shared();
}

void removeGlobalShortcuts() {
    removeMenuKeyWatch();
    platform::install<platform::HotKeyService>(nullptr);
}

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
        QXLogger::log(OSLogType::Info, std::string("Stereovane ") + Bundle::infoValue("CFBundleShortVersionString").value_or("") +
                                           " launched" + (options.simulate ? " (simulated devices)" : ""));
        auto& s = session();
        s.link = startGlassesLink(options.simulate);
        // The service client reads the glasses' serial number and versions,
        // and the glasses reach the firmware list, through these.
        installGlassServiceAdapters();
        if (s.link.simulated) installSimulatedDesk(s.link.simulatedGlasses);
        s.host = std::make_shared<QtMainWindowHost>();
        platform::install<MainWindowHost>(s.host);
        platform::install<StereoPairViewFactory>(std::make_shared<SBSFastViewFactory>());
        platform::install<DisplayShell>(std::make_shared<PipelineShell>());
        installGlobalShortcuts(runtime);
        platform::install<AppShell>(std::make_shared<InterimShell>());
        MLDepthModelManager::shared();
        QXPipeLineManager::shared();
        s.host->makeKeyAndOrderFront();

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
    if (s.sideBySideTimer) s.sideBySideTimer->invalidate();
    s.sideBySideTimer.reset();
    for (auto token : s.observers) runtime.notificationCenter().removeObserver(token);
    s.observers.clear();
    s.menu.reset();
    platform::install<AppShell>(nullptr);
    QXPipeLineManager::shared()->tearDown();
    runtime.drainMainQueue();
    platform::install<MainWindowHost>(nullptr);
    s.host.reset();
    removeGlobalShortcuts();
    // Nothing of the session outlives the runtime it was made on.
    s.link = {};
}

}  // namespace app
