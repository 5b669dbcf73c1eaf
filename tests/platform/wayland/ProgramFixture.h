#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QWidget>

#include "app/AppDelegate.h"
#include "app/AppTeardown.h"
#include "app/World.h"
#include "platform/DepthNetwork.h"
#include "platform/HttpClient.h"
#include "platform/Platform.h"
#include "platform/sim/DepthNetworkSim.h"
#include "platform/wayland/ColourWindow.h"
#include "runtime/Application.h"
#include "services/Dialogs.h"
#include "support/TestRuntime.h"
#include "ui/QtMainWindowHost.h"
#include "ui/screens/AppShell.h"

namespace waylandtest {

// Alerts are recorded and answered with their last button.
class AlertRecorder final : public Dialogs {
public:
    std::optional<std::size_t> runModal(const Alert& alert) override {
        alerts.push_back(alert);
        return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
    }
    void openURL(const std::string&) override {}
    std::vector<Alert> alerts;
};

// Requests go nowhere and are never answered.
class NoAnswers final : public platform::HttpClient {
public:
    void send(platform::HttpRequest, Completion) override {}
};

// Two colours that differ by no more than a capture's rounding.
inline bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 && std::abs(a.blue() - b.blue()) < 8;
}

// Whether colours that differ only in their blue count as the same.
inline constexpr bool kAnyBlue = true;

// Both halves of the image show the colour at the spot (a fraction of the
// desktop's width and height): the desktop side by side.
inline bool sideBySide(const QImage& image, const QColor& colour, QPointF spot, bool anyBlue = false) {
    if (image.width() < 4) return false;
    const int half = image.width() / 2;
    const int x = int(spot.x() * half);
    const int y = int(spot.y() * image.height());
    const auto matches = [&](QColor shown) {
        if (anyBlue) shown.setBlue(colour.blue());
        return near(shown, colour);
    };
    return matches(image.pixelColor(x, y)) && matches(image.pixelColor(half + x, y));
}

// The program as it starts, in the world a test makes: the simulated depth
// network (converting is not what these tests are about), alerts recorded,
// the maker's service never reached, the application delegate started as
// app::launch does it, and time on the virtual clock.
class ProgramTest : public testsupport::VirtualRuntimeTest {
protected:
    void useWorld(std::unique_ptr<app::World> made) {
        world = std::move(made);
        platform::install<platform::DepthNetworkLoader>(std::make_shared<platform::SimulatedDepthNetworkLoader>());
        platform::install<Dialogs>(dialogs);
        platform::install<platform::HttpClient>(std::make_shared<NoAnswers>());
    }

    // The delegate goes first, then what its going queued runs, the world last.
    void TearDown() override {
        if (!world) return;
        platform::install<AppShell>(nullptr);
        apptest::endDelegate(delegate, [this](double seconds) { advance(seconds); });
        world.reset();
    }

    void start() {
        delegate = AppDelegate::create([this] { runtime().notificationCenter().post(rt::app::kWillTerminate); });
        platform::install<AppShell>(delegate);
        delegate->applicationDidFinishLaunching();
        runtime().notificationCenter().post(rt::app::kDidFinishLaunching);
        runtime().notificationCenter().post(rt::app::kDidBecomeActive);
        drain();
    }

    // Runs Qt's events (the bus's answers, the desktop's), and the runtime's
    // queues with the step's virtual time passing each round, until the
    // condition holds or the real time-out passes.
    bool pumpUntil(const std::function<bool()>& done, double step,
                   std::chrono::steady_clock::duration timeout = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            advance(step);
            if (done()) return true;
        }
        return false;
    }

    // The window's pixels reach the side-by-side view. A still screen sends
    // nothing new, and a new cast starts some time after it was asked for:
    // the window takes a new shade of its colour (red and green kept, blue
    // another each round) at every round, until the view shows the colour
    // in both halves at the spot (a fraction of the desktop, its centre
    // unless told), asked again each time: a window the compositor adds may
    // move the desktop's own. Waits for that, however long the desktop takes
    // to start the cast; the bound is against a cast that never starts, not
    // a pace.
    bool changeUntilShown(ColourWindow& window, double step,
                          const std::function<QPointF()>& spot = [] { return kCentre; }) {
        const QColor colour = window.colour;
        int shade = 0;
        return pumpUntil(
            [&] {
                QWidget* view = world->mainWindow->view();
                if (view && sideBySide(view->grab().toImage(), colour, spot(), kAnyBlue)) return true;
                window.colour.setBlue(0x80 + shade++ % 0x80);
                window.update();
                return false;
            },
            step, kCastTimeout);
    }

    // How long a capture may take to reach the view, at most: the portal,
    // PipeWire and the compositor each start their part of the cast, and on
    // a busy machine each waits for a core.
    static constexpr auto kCastTimeout = std::chrono::seconds(60);
    static constexpr QPointF kCentre{0.5, 0.5};

    std::shared_ptr<AlertRecorder> dialogs = std::make_shared<AlertRecorder>();
    std::unique_ptr<app::World> world;
    std::shared_ptr<AppDelegate> delegate;
};

}  // namespace waylandtest
