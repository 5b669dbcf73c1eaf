#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "app/AppDelegate.h"
#include "capture/QXPipeLineManager.h"
#include "platform/HttpClient.h"
#include "platform/sim/BacklightSim.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "platform/sim/ProcessLauncherSim.h"
#include "runtime/Application.h"
#include "ui/screens/LaunchModeSelectionViewController.h"
#include "ui/screens/LaunchViewController.h"
#include "ui/screens/ScreensFixture.h"
#include "ui/shortcuts/MenuKeyWatch.h"

namespace apptest {

// Keeps the addresses asked for; no answer ever comes.
class RequestRecorder final : public platform::HttpClient {
public:
    void send(platform::HttpRequest request, Completion) override { urls.push_back(request.url); }
    std::vector<std::string> urls;
};

// The status menu's "Exit" row.
constexpr std::size_t kExitRow = 9;

class AppDelegateTest : public screenstest::ScreensTest {
protected:
    AppDelegateTest() {
        platform::install<platform::HttpClient>(http);
        platform::install<platform::ProcessLauncher>(launcher);
        platform::install<platform::HotKeyService>(std::make_shared<platform::HotKeyServiceSim>());
        platform::install<platform::Backlight>(backlight);
        // No glasses on the cable until a test plugs them in.
        platform::SimulatedGlasses::Configuration unplugged;
        unplugged.pluggedIn = false;
        platform::install<platform::HidService>(std::make_shared<platform::SimulatedGlasses>(unplugged));
    }

    // The program's start: the delegate installs itself as the shell, then
    // launching finishes and the application becomes active.
    void start() {
        delegate = AppDelegate::create([this] {
            terminations.push_back(uptime());
            runtime().notificationCenter().post(rt::app::kWillTerminate);
        });
        platform::install<AppShell>(delegate);
        delegate->applicationDidFinishLaunching();
        runtime().notificationCenter().post(rt::app::kDidFinishLaunching);
        runtime().notificationCenter().post(rt::app::kDidBecomeActive);
        drain();
    }

    // Glasses plugged in before the start reach the launch-mode screen; its
    // "Launch" switches them to 3D and starts the pipeline.
    void startAndLaunch() {
        plugInGlasses();
        start();
        advance(LaunchViewController::kHideConnectionDelay);
        ASSERT_TRUE(delegate->launchWindow()->launchModeShown());
        // The captured frames are idle: converting them is not what this is about.
        capture->queueFrameStatuses(std::vector<platform::CaptureFrameStatus>(100000, platform::CaptureFrameStatus::idle));
        delegate->launchWindow()->launchModeSelectionViewController()->startButton()->click();
        advance(2);
        ASSERT_EQ(glasses->displayMode(), '2');
        ASSERT_NE(QXPipeLineManager::shared()->depthVideoPlayer, nullptr);
    }

    // The delegate goes first, and what its going queued runs.
    void TearDown() override {
        platform::install<AppShell>(shell);
        delegate.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QXPipeLineManager::shared()->tearDown();
        removeMenuKeyWatch();
        advance(0.5);
    }

    void pressKey(int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, key == Qt::Key_Q ? (modifiers & Qt::ShiftModifier ? "Q" : "q") : "");
        QApplication::sendEvent(delegate->launchWindow(), &press);
    }

    std::size_t count(const std::string& event) const {
        return std::size_t(std::count_if(analytics->events.begin(), analytics->events.end(),
                                         [&](const auto& e) { return e.name == event; }));
    }

    std::shared_ptr<RequestRecorder> http = std::make_shared<RequestRecorder>();
    std::shared_ptr<platform::ProcessLauncherSim> launcher = std::make_shared<platform::ProcessLauncherSim>();
    std::shared_ptr<platform::BacklightSim> backlight = std::make_shared<platform::BacklightSim>();
    std::shared_ptr<AppDelegate> delegate;
    std::vector<double> terminations;
};

}  // namespace apptest
