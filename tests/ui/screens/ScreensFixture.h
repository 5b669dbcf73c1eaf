#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureFixture.h"
#include "hid/QXGlass.h"
#include "hid/QXHIDManager.h"
#include "hid/QXHIDMsgType.h"
#include "platform/sim/CapturePermissionSim.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "services/Dialogs.h"
#include "support/AnalyticsRecorder.h"
#include "ui/screens/AppShell.h"
#include "ui/screens/ScreenServices.h"
#include "ui/screens/ShellNotifications.h"

namespace screenstest {

using testsupport::AnalyticsRecorder;
using testsupport::RecordedEvent;

// Answers each alert with the next scripted button (none left: the last
// button), after running the hook, which stands for what the user does
// while the alert is up.
class AlertResponder final : public Dialogs {
public:
    std::optional<std::size_t> runModal(const Alert& alert) override {
        alerts.push_back(alert);
        alertTimes.push_back(rt::Runtime::current().clock().uptime());
        if (whileShown) whileShown();
        if (answers.empty()) return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void openURL(const std::string& url) override { opened.push_back(url); }

    std::vector<std::size_t> answers;
    std::function<void()> whileShown;
    std::vector<Alert> alerts;
    std::vector<double> alertTimes;
    std::vector<std::string> opened;
};

class ShellRecorder final : public AppShell {
public:
    void showMainWindow() override { ++mainWindowShown; }
    void closeLaunchWindow() override { ++launchWindowClosed; }
    void terminate() override { terminations.push_back(rt::Runtime::current().clock().uptime()); }
    int mainWindowShown = 0;
    int launchWindowClosed = 0;
    std::vector<double> terminations;  // uptimes
};

// The simulated desk of the capture tests with the simulated glasses on the
// link, their display following their mode, and recorders for the shell,
// the main window, the alerts and the analytics events.
class ScreensTest : public capturetest::CaptureTest {
protected:
    ScreensTest() {
        platform::install<AnalyticsEvents>(analytics);
        platform::install<Dialogs>(dialogs);
        platform::install<AppShell>(shell);
        platform::install<MainWindowHost>(window);
        platform::install<DisplayShell>(displayShell);
        platform::install<platform::CapturePermission>(permission);
        builtInID = addBuiltIn();
    }

    // The launch screens' services: the simulated ones above.
    ScreenServices services() const {
        return ScreenServices{dialogs, displayShell, server, capture, permission, window, shell};
    }

    // The glasses on the cable: the link up and their display online, in 2D
    // unless configured otherwise. Every change of their display is a change
    // of the screens, as the window system announces it.
    void plugInGlasses(platform::SimulatedGlasses::Configuration configuration = {}) {
        configuration.openIMUOnAttach = false;
        glasses = std::make_shared<platform::SimulatedGlasses>(configuration);
        platform::install<platform::HidService>(glasses);
        QXGlass::shared()->glasses = {Glass{"XR Glasses", 0x35CA, 0x1011}, Glass{"XR Glasses Boot", 0x35CA, 0x1010}};
        addGlassesDisplay();
        std::weak_ptr<platform::DisplayServerSim> weakServer = server;
        glasses->addDisplayObserver([weakServer, this](platform::SimulatedGlasses::DisplaySize size, std::uint8_t) {
            if (auto s = weakServer.lock(); s && glassesID) {
                s->setDisplaySize(glassesID, static_cast<std::uint32_t>(size.width),
                                  static_cast<std::uint32_t>(size.height));
                runtime().notificationCenter().post(
                    shellnotification::NSApplicationDidChangeScreenParametersNotification);
            }
        });
        QXHIDManager::shared();
    }

    void addGlassesDisplay() {
        glassesID = addGlasses(false);
        if (glasses && glasses->displaySize().width == 3840)
            server->setDisplaySize(glassesID, platform::DisplayServerSim::kGlassesWidth3D,
                                   platform::DisplayServerSim::kGlassesHeight);
    }

    void removeGlassesDisplay() {
        server->removeDisplay(glassesID);
        glassesID = 0;
    }

    std::size_t setDisplayModeCommands() const {
        const auto& commands = glasses->commands();
        return static_cast<std::size_t>(
            std::count(commands.begin(), commands.end(), rawValue(QXHIDMsgType::setDisplayMode)));
    }

    std::vector<std::string> eventValues(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& event : analytics->events) {
            if (event.name != name) continue;
            auto it = event.parameters.find("value");
            values.push_back(it == event.parameters.end() ? "" : it->second.asString().value_or(""));
        }
        return values;
    }

    std::shared_ptr<AnalyticsRecorder> analytics = std::make_shared<AnalyticsRecorder>();
    std::shared_ptr<AlertResponder> dialogs = std::make_shared<AlertResponder>();
    std::shared_ptr<ShellRecorder> shell = std::make_shared<ShellRecorder>();
    std::shared_ptr<capturetest::WindowRecorder> window = std::make_shared<capturetest::WindowRecorder>();
    std::shared_ptr<DisplayShellRecorder> displayShell = std::make_shared<DisplayShellRecorder>();
    std::shared_ptr<platform::CapturePermissionSim> permission = std::make_shared<platform::CapturePermissionSim>();
    std::shared_ptr<platform::SimulatedGlasses> glasses;
    platform::DisplayID builtInID = 0;
    platform::DisplayID glassesID = 0;
};

}  // namespace screenstest
