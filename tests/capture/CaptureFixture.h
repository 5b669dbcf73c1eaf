/*
 * Test doubles and a fixture for capture tests. The fixture's constructor installs simulated
 * system info, log, crash reporter, displays, backlight, window system, pointer, depth network and
 * capture, plus a recording view factory, into the platform registry. One simulated display server
 * is shared by the virtual display factory, the pointer and the capture service, so displays added
 * through the helpers reach all three. RecordingViewFactory keeps every view it makes, and
 * WindowRecorder marks recording views in or out of the window as they are added or removed, so
 * tests can read back what the code under test did.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/MainWindowHost.h"
#include "capture/StereoPairView.h"
#include "display/DisplayShell.h"
#include "platform/Platform.h"
#include "platform/sim/BacklightSim.h"
#include "platform/sim/CaptureServiceSim.h"
#include "platform/sim/DepthNetworkSim.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/PointerSim.h"
#include "platform/sim/SystemInfoSimulated.h"
#include "platform/sim/SystemLogRecorder.h"
#include "platform/sim/VirtualDisplayFactorySim.h"
#include "platform/sim/WindowSystemSim.h"
#include "services/AnalyticsEvents.h"
#include "support/TestWorld.h"

namespace capturetest {

class NoAnalytics final : public AnalyticsEvents {
public:
    // Drops every analytics event, so code under test can log events without a backend.
    void logEventWithName(const std::string&, const rt::Value::Dictionary&) override {}
};

// A side-by-side view that records what the player hands it.
class RecordingView final : public StereoPairView {
public:
    void setLeftCIImage(std::optional<cv::Mat> image) override { left = std::move(image); }
    // Only the right image increments pairs, so a left image on its own leaves the count
    // unchanged.
    void setRightCIImage(std::optional<cv::Mat> image) override {
        right = std::move(image);
        ++pairs;
    }
    void setOrientation(std::uint32_t value) override { orientation = value; }
    bool hasSuperview() const override { return inWindow; }
    cv::Size eyeSize() const override { return eye; }

    std::optional<cv::Mat> left;
    std::optional<cv::Mat> right;
    std::uint32_t orientation = 0;
    // What hasSuperview reports; the factory sets it at creation and WindowRecorder changes it as
    // views are added or removed.
    bool inWindow = false;
    cv::Size eye;  // not known unless a test sets it
    int pairs = 0;
};

class RecordingViewFactory final : public StereoPairViewFactory {
public:
    std::shared_ptr<StereoPairView> makeView() override {
        auto view = std::make_shared<RecordingView>();
        // A fresh view reports a superview unless a test clears viewsStartInWindow beforehand.
        view->inWindow = viewsStartInWindow;
        // The factory holds each view, so tests can still inspect it after the code under test
        // drops its own pointer.
        views.push_back(view);
        return view;
    }
    bool viewsStartInWindow = true;
    std::vector<std::shared_ptr<RecordingView>> views;
};

// The main window, as a record of what was done to it.
class WindowRecorder final : public MainWindowHost {
public:
    // All the answers come from the public fields below, so a test shapes the window by setting
    // them directly.
    bool hasWindow() const override { return window; }
    std::optional<std::uint32_t> windowNumber() const override { return number; }
    platform::DisplayRect windowFrame() const override { return frame; }
    void makeKeyAndOrderFront() override {
        ++ordersFront;
        visible = true;
    }
    // Only the origin moves; width and height stay, and every origin is kept, in call order, in
    // origins.
    void setFrameOrigin(platform::DisplayPoint origin) override {
        frame.x = origin.x;
        frame.y = origin.y;
        origins.push_back(origin);
    }
    void toggleFullScreen() override {
        ++fullScreenToggles;
        fullScreen = !fullScreen;
    }
    // Recording views are marked out of the window before the list is cleared, so their
    // hasSuperview turns false; other views are simply dropped.
    void removeContentSubviews() override {
        for (auto& v : subviews)
            if (auto* r = dynamic_cast<RecordingView*>(v.get())) r->inWindow = false;
        subviews.clear();
    }
    void close() override {
        ++closes;
        visible = false;
    }
    // Always accepts the view and marks a recording view as in the window.
    bool addToMainView(const std::shared_ptr<StereoPairView>& view) override {
        subviews.push_back(view);
        if (auto* r = dynamic_cast<RecordingView*>(view.get())) r->inWindow = true;
        return true;
    }

    bool window = true;
    std::uint32_t number = 42;
    // The window starts at the origin, 960 by 540.
    platform::DisplayRect frame{0, 0, 960, 540};
    bool visible = false;
    bool fullScreen = false;
    int ordersFront = 0;
    int fullScreenToggles = 0;
    int closes = 0;
    std::vector<platform::DisplayPoint> origins;
    std::vector<std::shared_ptr<StereoPairView>> subviews;
};

// A virtual runtime with the simulated displays, capture and depth network,
// and recorders for the log, the main window and the side-by-side views.
class CaptureTest : public testsupport::WorldTest {
protected:
    // Member initializers run before this body, so every shared pointer installed here already
    // exists, and the fields let tests reach the same objects the registry hands out.
    CaptureTest() {
        platform::install<platform::SystemInfo>(systemInfo);
        platform::install<platform::SystemLog>(systemLog);
        platform::install<platform::CrashReporter>(crashReporter);
        platform::install<AnalyticsEvents>(std::make_shared<NoAnalytics>());
        platform::install<platform::DisplayServer>(server);
        platform::install<platform::VirtualDisplayFactory>(std::make_shared<platform::VirtualDisplayFactorySim>(server));
        platform::install<platform::Backlight>(std::make_shared<platform::BacklightSim>());
        platform::install<platform::WindowSystem>(std::make_shared<platform::WindowSystemSim>());
        platform::install<platform::Pointer>(std::make_shared<platform::PointerSim>(server));
        platform::install<DisplayShell>(std::make_shared<DisplayShellRecorder>());
        platform::install<platform::DepthNetworkLoader>(network);
        platform::install<platform::CaptureService>(capture);
        platform::install<StereoPairViewFactory>(views);
    }

    // By default the glasses display is resized to the 3D width at the glasses height, the
    // side-by-side size; passing false keeps the size glassesDisplay gives.
    platform::DisplayID addGlasses(bool sideBySide = true) {
        auto id = server->addDisplay(platform::DisplayServerSim::glassesDisplay());
        if (sideBySide)
            server->setDisplaySize(id, platform::DisplayServerSim::kGlassesWidth3D,
                                   platform::DisplayServerSim::kGlassesHeight);
        return id;
    }
    platform::DisplayID addBuiltIn() { return server->addDisplay(platform::DisplayServerSim::builtInDisplay()); }
    platform::DisplayID addMonitor(std::uint32_t width = 2560, std::uint32_t height = 1440) {
        auto setup = platform::DisplayServerSim::monitor("Studio Monitor", width, height);
        setup.vendor = 16;
        setup.model = 3;
        return server->addDisplay(setup);
    }

    // Keeps the recorded order and returns an empty list when nothing of that type was logged.
    std::vector<std::string> logged(platform::LogType type) const {
        std::vector<std::string> texts;
        for (const auto& [t, text] : systemLog->entries())
            if (t == type) texts.push_back(text);
        return texts;
    }
    // True only for an entry of that type whose whole text matches exactly.
    bool wasLogged(platform::LogType type, const std::string& text) const {
        auto texts = logged(type);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    std::shared_ptr<platform::SimulatedSystemInfo> systemInfo = std::make_shared<platform::SimulatedSystemInfo>();
    std::shared_ptr<platform::SystemLogRecorder> systemLog = std::make_shared<platform::SystemLogRecorder>();
    std::shared_ptr<platform::CrashReporterRecorder> crashReporter =
        std::make_shared<platform::CrashReporterRecorder>();
    std::shared_ptr<platform::DisplayServerSim> server = std::make_shared<platform::DisplayServerSim>();
    std::shared_ptr<platform::SimulatedDepthNetworkLoader> network =
        std::make_shared<platform::SimulatedDepthNetworkLoader>();
    std::shared_ptr<platform::CaptureServiceSim> capture = std::make_shared<platform::CaptureServiceSim>(server);
    std::shared_ptr<RecordingViewFactory> views = std::make_shared<RecordingViewFactory>();
};

}  // namespace capturetest
