#include "app/World.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/ZEZAzuvizaHttpClient.h"
#include "analytics/interface/RIDAzerureduConnector.h"
#include "analytics/foundation/APMMainBundle.h"
#include "app/RIDAzerureduAnalyticsEvents.h"

#include "capture/MainWindowHost.h"
#include "capture/QXPipeLineManager.h"
#include "capture/StereoPairView.h"
#include "depth/FrameBufferPool.h"
#include "display/DisplayManager.h"
#include "display/DisplayShell.h"
#include "hid/GlassServiceAdapters.h"
#include "hid/QXHIDManager.h"
#include "platform/AdServices.h"
#include "platform/Backlight.h"
#include "platform/CapturePermission.h"
#include "platform/CaptureService.h"
#include "platform/CrashReporter.h"
#include "platform/DepthNetwork.h"
#include "platform/DisplayServer.h"
#include "platform/HidService.h"
#include "platform/HotKeyService.h"
#include "platform/HttpClient.h"
#include "platform/OnDeviceConversion.h"
#include "platform/Pointer.h"
#include "platform/ProcessLauncher.h"
#include "platform/ScreenParametersMonitor.h"
#include "platform/SleepWakeMonitor.h"
#include "platform/Store.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLog.h"
#include "platform/VirtualDisplayFactory.h"
#include "platform/WindowSystem.h"
#include "platform/linux/HotKeyServiceX11.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/wayland/WaylandBackends.h"
#include "platform/sim/BacklightSim.h"
#include "platform/sim/CapturePermissionSim.h"
#include "platform/sim/CaptureServiceSim.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "platform/sim/PointerSim.h"
#include "platform/sim/ScreenParametersSim.h"
#include "platform/sim/VirtualDisplayFactorySim.h"
#include "platform/sim/WindowSystemSim.h"
#include "app/DataCollection.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "services/Bundle.h"
#include "services/ConnectedGlassInfo.h"
#include "services/Dialogs.h"
#include "services/MainWindowToast.h"
#include "services/QXLogger.h"
#include "hid/QXGlassServices.h"
#include "ui/QtMainWindowHost.h"
#include "ui/SBSFastView.h"
#include "ui/menu/QtMainWindowToast.h"
#include "ui/screens/QtDialogs.h"
#include "ui/screens/ShellNotifications.h"

// After the simulated glasses, whose method emit is a Qt keyword.
#include <QCoreApplication>

namespace app {

namespace {

// The shell's answer to the display code: the conversion runs while the
// pipeline holds a frame player; its toasts go to the main window.
class PipelineShell final : public DisplayShell {
public:
    explicit PipelineShell(std::shared_ptr<ui::QtMainWindowToast> toast) : toast_(std::move(toast)) {}
    bool hasFramePlayer() override { return QXPipeLineManager::shared()->depthVideoPlayer != nullptr; }
    void showToastInMainWindow(const std::string& message) override { toast_->showWithSharedSettings(message); }

private:
    std::shared_ptr<ui::QtMainWindowToast> toast_;
};

// The maker's service with the glasses' usage reports turned off in the
// settings: the glasses' host time is never read, so no report starts;
// firmware lists and downloads go on as usual.
class GlassServicesWithoutUsageReports final : public QXGlassServices {
public:
    void fetchFirmwareList(std::function<void(std::optional<std::vector<QXFirmwareRelease>>)> completion) override {
        service_.fetchFirmwareList(std::move(completion));
    }
    void downloadFirmware(const QXFirmwareRelease& release,
                          std::function<void(std::vector<std::uint8_t>)> completion) override {
        service_.downloadFirmware(release, std::move(completion));
    }
    void downloadOSD(const QXFirmwareRelease& release, std::function<void(std::vector<std::uint8_t>)> completion) override {
        service_.downloadOSD(release, std::move(completion));
    }
    void scheduleReadHostTime() override {}

private:
    QXServiceGlassServices service_;
};

// Posts a notification on the main queue, for the monitors' handlers.
std::function<void()> poster(rt::Runtime& runtime, const char* name) {
    return [&runtime, name] { runtime.notificationCenter().post(name); };
}

// The simulated glasses' display on the compositor: its refresh rate, and
// how long the world waits for the compositor to announce it.
constexpr double kGlassesRefreshRate = 60;
constexpr auto kGlassesDisplayWait = std::chrono::seconds(2);
constexpr int kGlassesDisplayPollMilliseconds = 10;

}  // namespace

SessionKind chooseSessionKind(const char* waylandDisplay, const char* sessionType, const char* x11Display,
                              std::optional<SessionKind> forced) {
    if (forced) return *forced;
    auto set = [](const char* value) { return value && *value; };
    if (set(waylandDisplay)) return SessionKind::wayland;
    if (set(sessionType) && std::string_view(sessionType) == "wayland" && !set(x11Display)) return SessionKind::wayland;
    return SessionKind::x11;
}

SessionKind sessionKindFromEnvironment(std::optional<SessionKind> forced) {
    return chooseSessionKind(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"), std::getenv("DISPLAY"),
                             forced);
}

std::unique_ptr<World> World::real(rt::Runtime& runtime, SessionKind session) {
    std::unique_ptr<World> world(new World);
    world->installMachine(runtime, session);
    world->installations_.install<platform::HidService>(platform::makeHidServiceLinux());
    world->installDesktop(runtime, session);
    world->installShellSeams();
    QXLogger::log(OSLogType::Info, "Glasses link: using the attached glasses.");
    return world;
}

std::unique_ptr<World> World::simulated(rt::Runtime& runtime) {
    std::unique_ptr<World> world(new World);
    world->installMachine(runtime, sessionKindFromEnvironment(std::nullopt));
    world->installSimulatedDevices(runtime);
    world->installShellSeams();
    // The simulated glasses' display is a region of the real screen, shared
    // with the status item: the side-by-side window fills that region only.
    world->mainWindow->setGlassesDisplaySize(
        QSize(platform::DisplayServerSim::kGlassesWidth3D, platform::DisplayServerSim::kGlassesHeight));
    QXLogger::log(OSLogType::Info, "Glasses link: using the simulated glasses.");
    return world;
}

std::unique_ptr<World> World::withSimulatedGlasses(rt::Runtime& runtime, SessionKind session) {
    std::unique_ptr<World> world(new World);
    world->installMachine(runtime, session);
    world->installSimulatedGlasses();
    world->installDesktop(runtime, session);
    if (session == SessionKind::wayland) world->plugSimulatedGlassesDisplay(runtime);
    world->installShellSeams();
    QXLogger::log(OSLogType::Info, "Glasses link: using the simulated glasses.");
    return world;
}

std::unique_ptr<World> World::forMachine(rt::Runtime& runtime, bool forceSimulated) {
    WorldChoice choice;
    choice.simulate = forceSimulated;
    choice.session = sessionKindFromEnvironment(std::nullopt);
    return forMachine(runtime, choice);
}

std::unique_ptr<World> World::forMachine(rt::Runtime& runtime, const WorldChoice& choice) {
    if (choice.simulateGlassesOnly) return withSimulatedGlasses(runtime, choice.session);
    if (choice.simulate || !platform::hidDevicesPresent(QXHIDManager::kVendorID)) return simulated(runtime);
    return real(runtime, choice.session);
}

World::~World() {
    // Undone in the reverse order while the glasses, the desk and the main
    // window held here still exist.
    installations_.clear();
}

// The machine the program runs on, the same in both worlds.
void World::installMachine(rt::Runtime& runtime, SessionKind session) {
    auto& in = installations_;
    // Frame-sized images, whichever library makes them, take their memory
    // from the one frame pool instead of the worker threads' malloc arenas.
    FrameBufferPool::installAsDefault();
    auto log = in.install<platform::SystemLog>(platform::makeSystemLogLinux());
    auto crashReporter = in.install<platform::CrashReporter>(platform::makeCrashReporterLinux());
    auto systemInfo = in.install<platform::SystemInfo>(platform::makeSystemInfoLinux());
    // Every line from here on, and one a worker logs while the program
    // stops, goes to this world's log.
    QXLogger::setServices({log, crashReporter, systemInfo});
    in.install<platform::HttpClient>(platform::makeHttpClientCurl());
    in.install<platform::ProcessLauncher>(platform::makeProcessLauncherLinux(log));
    in.install<platform::DepthNetworkLoader>(platform::makeDepthNetworkLoaderOpenCV());
    installKeyboard(runtime, session);
    auto sleep = in.install<platform::SleepWakeMonitor>(platform::makeSleepWakeLogind(log));
    sleep->setHandler(poster(runtime, shellnotification::NSWorkspaceDidWakeNotification));
    in.onTeardown([sleep] { sleep->setHandler(nullptr); });
    installAnalytics();
}

// The keyboard is real in either world. On X, key grabs wherever an X
// server answers; without one, presses only come from whoever drives the
// simulated service. On Wayland, the desktop's shortcuts portal where it
// has one; else a client sees keys only while one of its windows has the
// focus.
void World::installKeyboard(rt::Runtime& runtime, SessionKind session) {
    auto& in = installations_;
    std::shared_ptr<platform::HotKeyService> hotKeys;
    if (session == SessionKind::wayland) {
        hotKeys = platform::openHotKeyServicePortal(
            runtime.main(), [](const std::string& line) { QXLogger::log(OSLogType::Error, line); });
        if (hotKeys) {
            QXLogger::log(OSLogType::Info, "Global shortcuts use the desktop's shortcuts portal");
        } else {
            hotKeys = platform::makeHotKeyServiceFocusedWindow(runtime.main());
            QXLogger::log(OSLogType::Info,
                          "Global shortcuts work only while a Stereovane window has focus: the desktop offers no "
                          "global shortcuts portal");
        }
    } else {
        hotKeys = platform::openHotKeyServiceX11(runtime.main(), platform::use<platform::SystemLog>());
        if (hotKeys)
            QXLogger::log(OSLogType::Info, "Global shortcuts use the X server's keyboard");
        else
            hotKeys = std::make_shared<platform::HotKeyServiceSim>();
    }
    in.install<platform::HotKeyService>(hotKeys);
}

// The analytics SDK linked into the program, as the loader would have it
// ready: its bundle is the program's resources folder (where the service
// configuration file lies), its interface library is registered with the
// host framework, the controller watches the application's launch, and the
// application's events go to its public interface. The delegate configures
// the default app during start-up.
void World::installAnalytics() {
    if (auto resources = Bundle::resourcesDirectory()) APMMainBundle::current().setBundlePath(*resources);
    // The SDK reads the program's identity from its Info dictionary; every
    // bundle it uploads carries the identifier and version.
    rt::Value::Dictionary info;
    for (const char* key : {"CFBundleIdentifier", "CFBundleShortVersionString"}) {
        if (auto value = Bundle::infoValue(key)) info[key] = rt::Value(*value);
    }
    APMMainBundle::current().setInfoDictionary(std::move(info));
    RIDAzerureduConnector::load();
    // The SDK's network client goes over the program's HTTP client.
    auto http = platform::use<platform::HttpClient>();
    ZEZAzuviza::installFactory([http](const std::string&) -> std::shared_ptr<ZEZAzuviza> {
        return ZEZAzuvizaHttpClient::make(http, platform::hasNetworkInterfaceUp);
    });
    installations_.onTeardown([] { ZEZAzuviza::installFactory(nullptr); });
    // No ad-services framework here: search-ads attribution takes its absent path.
    installations_.install<platform::AdServices>(platform::makeAdServicesLinux());
    // Nor the on-device conversion library: user data for matching is refused.
    installations_.install<platform::OnDeviceConversion>(platform::makeOnDeviceConversionLinux());
    // Nor an application store: the purchase reporting finds no products and
    // no transactions.
    installations_.install<platform::Store>(platform::makeStoreLinux());
    APMMeasurement::load();
    installations_.install<AnalyticsEvents>(std::make_shared<RIDAzerureduAnalyticsEvents>());
}

// The session's own desktop: its displays, its screen and its pointer.
void World::installDesktop(rt::Runtime& runtime, SessionKind session) {
    auto& in = installations_;
    std::shared_ptr<platform::ScreenParametersMonitor> screens;
    if (session == SessionKind::wayland) {
        auto displays = in.install<platform::DisplayServer>(platform::makeDisplayServerQtScreens());
        // Virtual displays where the compositor makes outputs on request (sway).
        auto virtualDisplays = platform::makeVirtualDisplayFactorySway();
        in.install<platform::VirtualDisplayFactory>(virtualDisplays ? virtualDisplays
                                                                    : platform::makeVirtualDisplayFactoryLinux());
        // The pointer and other windows are the X ones where the compositor
        // runs an X server for older clients; without one they report none.
        in.install<platform::Pointer>(platform::makePointerX11());
        in.install<platform::Backlight>(platform::makeBacklightLinux());
        in.install<platform::WindowSystem>(platform::makeWindowSystemX11());
        auto grant = std::make_shared<platform::ScreenCastGrant>(runtime.standardUserDefaults());
        in.install<platform::CaptureService>(platform::makeCaptureServicePortal(displays, grant));
        in.install<platform::CapturePermission>(platform::makeCapturePermissionPortal(grant));
        screens = in.install<platform::ScreenParametersMonitor>(platform::makeScreenParametersQtScreens());
    } else {
        in.install<platform::DisplayServer>(platform::makeDisplayServerX11());
        in.install<platform::VirtualDisplayFactory>(platform::makeVirtualDisplayFactoryLinux());
        in.install<platform::Pointer>(platform::makePointerX11());
        in.install<platform::Backlight>(platform::makeBacklightLinux());
        in.install<platform::WindowSystem>(platform::makeWindowSystemX11());
        in.install<platform::CaptureService>(platform::makeCaptureServiceX11());
        in.install<platform::CapturePermission>(platform::makeCapturePermissionX11());
        screens = in.install<platform::ScreenParametersMonitor>(
            platform::makeScreenParametersX11(platform::use<platform::SystemLog>()));
    }
    screens->setHandler(poster(runtime, shellnotification::NSApplicationDidChangeScreenParametersNotification));
    in.onTeardown([screens] { screens->setHandler(nullptr); });
}

// Simulated glasses without a simulated desk: they answer every command,
// and the desktop stays the session's own.
void World::installSimulatedGlasses() {
    platform::SimulatedGlasses::Configuration configuration;
    configuration.vendorID = QXHIDManager::kVendorID;
    simulatedGlasses = std::make_shared<platform::SimulatedGlasses>(configuration);
    installations_.install<platform::HidService>(simulatedGlasses);
}

// Real glasses bring their display with them: the compositor lists it under
// the EDID name the glasses carry, and it follows them between 2D and
// side-by-side 3D. Simulated glasses on a compositor that makes outputs on
// request (sway) bring one the same way: an output at the glasses' mode,
// listed under their EDID name, switched with them. Elsewhere the desktop
// has no way to add it, and the launch waits for the glasses' display as it
// would for real glasses with the cable's video side unplugged.
void World::plugSimulatedGlassesDisplay(rt::Runtime& runtime) {
    std::shared_ptr<platform::VirtualDisplay> monitor =
        platform::plugMonitorSway(platform::DisplayServerSim::kGlassesProductName);
    const auto size = simulatedGlasses->displaySize();
    auto settingsFor = [](platform::SimulatedGlasses::DisplaySize size) {
        platform::VirtualDisplaySettings settings;
        settings.modes = {{std::uint32_t(size.width), std::uint32_t(size.height), kGlassesRefreshRate}};
        return settings;
    };
    if (!monitor || !monitor->applySettings(settingsFor(size))) {
        QXLogger::log(OSLogType::Error,
                      "Simulated glasses: this desktop cannot add their display (only sway makes outputs on request)");
        return;
    }
    // The compositor announces the new output to Qt a few round trips later:
    // the launch looks for the glasses' display at once, so it waits for it,
    // a bounded time.
    auto displays = platform::use<platform::DisplayServer>();
    const platform::DisplayID id = monitor->displayID();
    const auto listed = [&] {
        const auto ids = displays->onlineDisplayList(DisplayManager::kMaxDisplays);
        return ids && std::find(ids->begin(), ids->end(), id) != ids->end();
    };
    const auto end = std::chrono::steady_clock::now() + kGlassesDisplayWait;
    while (!listed() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, kGlassesDisplayPollMilliseconds);
    if (!listed()) QXLogger::log(OSLogType::Error, "Simulated glasses: the compositor did not list their display");
    // The glasses report their switches from whichever queue drives them; the
    // compositor is asked on the main queue.
    std::weak_ptr<platform::VirtualDisplay> weakMonitor = monitor;
    rt::Queue& main = runtime.main();
    simulatedGlasses->addDisplayObserver(
        [weakMonitor, &main, settingsFor](platform::SimulatedGlasses::DisplaySize size, std::uint8_t) {
            main.async([weakMonitor, settings = settingsFor(size)] {
                if (auto monitor = weakMonitor.lock()) monitor->applySettings(settings);
            });
        });
    // Unplugged with the glasses, before the display server goes.
    installations_.onTeardown([monitor]() mutable { monitor.reset(); });
}

void World::installSimulatedDevices(rt::Runtime& runtime) {
    auto& in = installations_;
    installSimulatedGlasses();
    simulatedDisplays = std::make_shared<platform::DisplayServerSim>();
    in.install<platform::DisplayServer>(simulatedDisplays);
    in.install<platform::VirtualDisplayFactory>(std::make_shared<platform::VirtualDisplayFactorySim>(simulatedDisplays));
    in.install<platform::Pointer>(std::make_shared<platform::PointerSim>(simulatedDisplays));
    in.install<platform::Backlight>(std::make_shared<platform::BacklightSim>());
    in.install<platform::WindowSystem>(std::make_shared<platform::WindowSystemSim>());
    in.install<platform::CaptureService>(std::make_shared<platform::CaptureServiceSim>(simulatedDisplays));
    in.install<platform::CapturePermission>(std::make_shared<platform::CapturePermissionSim>(true));
    // The desk: a laptop panel and the glasses' display, which follows the
    // simulated glasses between 2D and side-by-side 3D.
    simulatedDisplays->addDisplay(platform::DisplayServerSim::builtInDisplay());
    const auto glassesID = simulatedDisplays->addDisplay(platform::DisplayServerSim::glassesDisplay());
    std::weak_ptr<platform::DisplayServerSim> weakServer = simulatedDisplays;
    simulatedGlasses->addDisplayObserver(
        [weakServer, glassesID](platform::SimulatedGlasses::DisplaySize size, std::uint8_t) {
            if (auto server = weakServer.lock())
                server->setDisplaySize(glassesID, static_cast<std::uint32_t>(size.width),
                                       static_cast<std::uint32_t>(size.height));
        });
    // The desk as set up is the starting state; what changes after is announced.
    auto screens =
        in.install<platform::ScreenParametersMonitor>(std::make_shared<platform::ScreenParametersSim>(simulatedDisplays));
    screens->setHandler(poster(runtime, shellnotification::NSApplicationDidChangeScreenParametersNotification));
    in.onTeardown([screens] { screens->setHandler(nullptr); });
}

// The seams between the layers, filled by the shell and the glasses link.
void World::installShellSeams() {
    auto& in = installations_;
    mainWindow = std::make_shared<QtMainWindowHost>();
    in.install<MainWindowHost>(mainWindow);
    auto toast = std::make_shared<ui::QtMainWindowToast>(mainWindow->view());
    in.install<MainWindowToast>(toast);
    in.install<StereoPairViewFactory>(std::make_shared<SBSFastViewFactory>(platform::use<platform::DisplayServer>()));
    in.install<DisplayShell>(std::make_shared<PipelineShell>(toast));
    in.install<Dialogs>(std::make_shared<QtDialogs>());
    // The service client reads the glasses' serial number and versions, and
    // the glasses reach the firmware list, through these.
    in.install<ConnectedGlassInfo>(std::make_shared<QXGlassConnectedInfo>());
    if (dataCollectionSwitch(kGlassesUsageReportsEnabledKey))
        in.install<QXGlassServices>(std::make_shared<QXServiceGlassServices>());
    else
        in.install<QXGlassServices>(std::make_shared<GlassServicesWithoutUsageReports>());
}

}  // namespace app
