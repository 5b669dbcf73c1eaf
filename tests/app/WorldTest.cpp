/*
 * Tests that each world installs every service the program looks up in the platform registry and
 * removes them all on teardown, that the session kind follows the environment unless forced, that
 * the simulated glasses drive their display's width and post the screen-parameters notification,
 * and that installations unwind in reverse while using a never-installed service aborts.
 * installedServices polls the registry by type at the moment it is called. The fixture's virtual
 * runtime is stepped with drain or advance so queued work and timers finish before each check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/World.h"
#include "capture/MainWindowHost.h"
#include "capture/StereoPairView.h"
#include "display/DisplayShell.h"
#include "hid/GlassesLink.h"
#include "hid/QXGlassServices.h"
#include "hid/QXHIDManager.h"
#include "platform/Backlight.h"
#include "platform/CapturePermission.h"
#include "platform/CaptureService.h"
#include "platform/CrashReporter.h"
#include "platform/DepthNetwork.h"
#include "platform/DisplayServer.h"
#include "platform/HidService.h"
#include "platform/HotKeyService.h"
#include "platform/HttpClient.h"
#include "platform/Platform.h"
#include "platform/Pointer.h"
#include "platform/ProcessLauncher.h"
#include "platform/ScreenParametersMonitor.h"
#include "platform/SleepWakeMonitor.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLog.h"
#include "platform/VirtualDisplayFactory.h"
#include "platform/WindowSystem.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "services/AnalyticsEvents.h"
#include "services/ConnectedGlassInfo.h"
#include "services/Dialogs.h"
#include "services/MainWindowToast.h"
#include "support/TestRuntime.h"
#include "ui/screens/ShellNotifications.h"

namespace {

// Whether each service and seam of the program is installed, by name.
std::vector<std::pair<std::string, bool>> installedServices() {
    // Each entry asks platform::find for one type, so a service left out of this list is covered
    // by neither the install check nor the teardown check.
    return {
        {"SystemLog", platform::find<platform::SystemLog>() != nullptr},
        {"CrashReporter", platform::find<platform::CrashReporter>() != nullptr},
        {"SystemInfo", platform::find<platform::SystemInfo>() != nullptr},
        {"HttpClient", platform::find<platform::HttpClient>() != nullptr},
        {"ProcessLauncher", platform::find<platform::ProcessLauncher>() != nullptr},
        {"DepthNetworkLoader", platform::find<platform::DepthNetworkLoader>() != nullptr},
        {"HotKeyService", platform::find<platform::HotKeyService>() != nullptr},
        {"SleepWakeMonitor", platform::find<platform::SleepWakeMonitor>() != nullptr},
        {"HidService", platform::find<platform::HidService>() != nullptr},
        {"DisplayServer", platform::find<platform::DisplayServer>() != nullptr},
        {"VirtualDisplayFactory", platform::find<platform::VirtualDisplayFactory>() != nullptr},
        {"Pointer", platform::find<platform::Pointer>() != nullptr},
        {"Backlight", platform::find<platform::Backlight>() != nullptr},
        {"WindowSystem", platform::find<platform::WindowSystem>() != nullptr},
        {"CaptureService", platform::find<platform::CaptureService>() != nullptr},
        {"CapturePermission", platform::find<platform::CapturePermission>() != nullptr},
        {"ScreenParametersMonitor", platform::find<platform::ScreenParametersMonitor>() != nullptr},
        {"AnalyticsEvents", platform::find<AnalyticsEvents>() != nullptr},
        {"Dialogs", platform::find<Dialogs>() != nullptr},
        {"MainWindowToast", platform::find<MainWindowToast>() != nullptr},
        {"MainWindowHost", platform::find<MainWindowHost>() != nullptr},
        {"StereoPairViewFactory", platform::find<StereoPairViewFactory>() != nullptr},
        {"DisplayShell", platform::find<DisplayShell>() != nullptr},
        {"ConnectedGlassInfo", platform::find<ConnectedGlassInfo>() != nullptr},
        {"QXGlassServices", platform::find<QXGlassServices>() != nullptr},
    };
}

class WorldTest : public testsupport::VirtualRuntimeTest {};

TEST_F(WorldTest, EachWorldInstallsEveryServiceAndItsTeardownRemovesThemAll) {
    // Both worlds run in one test, one after the other; the second is built only after the first's
    // reset, which the check after it shows has emptied the registry.
    for (const bool simulated : {true, false}) {
        SCOPED_TRACE(simulated ? "simulated" : "real");
        auto world = simulated ? app::World::simulated(runtime()) : app::World::real(runtime());
        EXPECT_EQ(world->isSimulated(), simulated);
        for (const auto& [name, installed] : installedServices()) EXPECT_TRUE(installed) << name;
        // The simulated world's glasses are the HID service; the real one's are not.
        EXPECT_EQ(platform::find<platform::HidService>() == world->simulatedGlasses, simulated);
        // What the world's start left on the main queue runs while it exists.
        drain();
        // Destroying the world runs its teardown, after which every lookup must come back null.
        world.reset();
        for (const auto& [name, installed] : installedServices()) EXPECT_FALSE(installed) << name;
    }
}

// The session's backends: Wayland where a compositor is named, X11 where
// only an X display is; either can be forced.
TEST(SessionKind, TheEnvironmentOrTheOptionPicksTheSession) {
    using app::SessionKind;
    // A null field stands for a variable that is not set at all; forced, when given, is passed to
    // chooseSessionKind with the three values.
    struct Case {
        const char* waylandDisplay;
        const char* sessionType;
        const char* x11Display;
        std::optional<SessionKind> forced;
        SessionKind expected;
    };
    // Row four has no Wayland display but an X display, so X11 is expected even though the session
    // type says wayland; row seven with nothing set still gives X11; the last two rows show a
    // forced kind winning over the environment in both directions.
    const Case cases[] = {
        {"wayland-0", "wayland", ":0", std::nullopt, SessionKind::wayland},
        {"wayland-0", nullptr, nullptr, std::nullopt, SessionKind::wayland},
        {"", "wayland", nullptr, std::nullopt, SessionKind::wayland},
        {nullptr, "wayland", ":0", std::nullopt, SessionKind::x11},
        {nullptr, "x11", ":0", std::nullopt, SessionKind::x11},
        {nullptr, nullptr, ":1", std::nullopt, SessionKind::x11},
        {nullptr, nullptr, nullptr, std::nullopt, SessionKind::x11},
        {"wayland-0", "wayland", ":0", SessionKind::x11, SessionKind::x11},
        {nullptr, nullptr, ":0", SessionKind::wayland, SessionKind::wayland},
    };
    for (const auto& c : cases) {
        // Each null field prints as "-", so a failing row can be told apart from the others.
        SCOPED_TRACE(std::string(c.waylandDisplay ? c.waylandDisplay : "-") + " " +
                     (c.sessionType ? c.sessionType : "-") + " " + (c.x11Display ? c.x11Display : "-"));
        EXPECT_EQ(app::chooseSessionKind(c.waylandDisplay, c.sessionType, c.x11Display, c.forced), c.expected);
    }
}

TEST_F(WorldTest, AskingForTheSimulationGivesItWhateverIsAttached) {
    // With the flag set, forMachine gives the simulated world.
    auto world = app::World::forMachine(runtime(), true);
    EXPECT_TRUE(world->isSimulated());
}

// The simulated desk: a laptop panel and the glasses' display, which follows
// the glasses into side-by-side 3D; each change reaches the launch screens as
// the screen-parameters notification.
TEST_F(WorldTest, TheSimulatedGlassesDriveTheirDisplayAndEveryChangeIsAnnounced) {
    auto world = app::World::simulated(runtime());
    int changes = 0;
    // Declared after the world and the count, the token goes first.
    const auto token = runtime().notificationCenter().addObserver(
        shellnotification::NSApplicationDidChangeScreenParametersNotification,
        [&](const rt::Notification&) { ++changes; });
    // Starting the link and advancing one virtual second lets the simulated glasses connect before
    // the display is checked.
    startGlassesLink();
    advance(1.0);
    ASSERT_TRUE(QXHIDManager::shared()->connected());

    // The test relies on the glasses' display being listed second, after the laptop panel.
    const auto ids = world->simulatedDisplays->displayIDs();
    ASSERT_EQ(ids.size(), 2u);
    const auto glassesID = ids[1];
    EXPECT_EQ(world->simulatedDisplays->bounds(glassesID).width, platform::DisplayServerSim::kGlassesWidth2D);
    // No change has been counted before the mode switch, so the count checked afterwards comes
    // only from the switch.
    EXPECT_EQ(changes, 0);

    QXHIDManager::shared()->setDisplayMode3D();
    advance(1.0);
    EXPECT_EQ(world->simulatedDisplays->bounds(glassesID).width, platform::DisplayServerSim::kGlassesWidth3D);
    // At least one, since the switch may announce the change more than once.
    EXPECT_GE(changes, 1);
}

TEST(Platform, InstallationsAreUndoneInTheReverseOrder) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createVirtual();
    struct First {};
    struct Second {};
    std::vector<std::string> order;
    {
        // The installations live only in this block, so their teardown has run by the time the
        // checks below it run.
        platform::Installations installations;
        installations.install<First>(std::make_shared<First>());
        // Registered after First but before Second; teardown runs in reverse, so Second is already
        // gone when this step runs and it records "step without second".
        installations.onTeardown([&] {
            order.push_back(platform::find<Second>() ? "step with second" : "step without second");
        });
        installations.install<Second>(std::make_shared<Second>());
        installations.onTeardown([&] { order.push_back("last step"); });
        EXPECT_NE(platform::find<First>(), nullptr);
    }
    // The last step registered runs first, then Second is removed, then the earlier step, and
    // First is removed last.
    EXPECT_EQ(order, (std::vector<std::string>{"last step", "step without second"}));
    EXPECT_EQ(platform::find<First>(), nullptr);
}

// A type no one installs, so use finds nothing for it.
struct Unwired {
    virtual ~Unwired() = default;
};

TEST(PlatformDeathTest, UsingAServiceNobodyInstalledStopsTheProgramNamingIt) {
    // The threadsafe style re-executes the test binary to run the death statement instead of
    // forking the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message must name the missing type; the pattern allows any prefix before Unwired.
    EXPECT_DEATH(
        {
            auto runtime = rt::Runtime::createVirtual();
            platform::use<Unwired>();
        },
        "platform: no .*Unwired is installed");
}

}  // namespace
