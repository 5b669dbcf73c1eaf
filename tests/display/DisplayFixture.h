/*
 * Provides the test base for the display code. Each fixture builds its own simulated system info,
 * log, crash reporter, analytics recorder, display server, virtual display factory, backlight,
 * window system, pointer and shell. Each one is installed as the platform service that the code
 * under test looks up. The factory and the pointer are built over the same display server, so
 * displays a test adds are seen by all three. Helpers add typical displays and search the recorded
 * log.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "display/DisplayShell.h"
#include "platform/Platform.h"
#include "platform/sim/BacklightSim.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/PointerSim.h"
#include "platform/sim/SystemInfoSimulated.h"
#include "platform/sim/SystemLogRecorder.h"
#include "platform/sim/VirtualDisplayFactorySim.h"
#include "platform/sim/WindowSystemSim.h"
#include "services/AnalyticsEvents.h"
#include "support/AnalyticsRecorder.h"
#include "support/TestWorld.h"

namespace displaytest {

using testsupport::AnalyticsRecorder;
using testsupport::RecordedEvent;

// A virtual runtime with the simulated display platform, an empty desk (no
// displays until a test adds them) and recorders for the log, the analytics
// interface and the shell.
class DisplayTest : public testsupport::WorldTest {
protected:
    // Members are built before this body runs, so every shared pointer installed here is already
    // set.
    DisplayTest() {
        platform::install<platform::SystemInfo>(systemInfo);
        platform::install<platform::SystemLog>(systemLog);
        platform::install<platform::CrashReporter>(crashReporter);
        platform::install<AnalyticsEvents>(analytics);
        platform::install<platform::DisplayServer>(server);
        platform::install<platform::VirtualDisplayFactory>(factory);
        platform::install<platform::Backlight>(backlight);
        platform::install<platform::WindowSystem>(windows);
        platform::install<platform::Pointer>(pointer);
        platform::install<DisplayShell>(shell);
    }

    // The defaults give 1512 x 982 for the built-in display and 1920 x 1080 for the glasses.
    platform::DisplayID addBuiltIn(std::uint32_t width = 1512, std::uint32_t height = 982) {
        return server->addDisplay(platform::DisplayServerSim::builtInDisplay(width, height));
    }
    platform::DisplayID addGlasses(std::uint32_t width = 1920, std::uint32_t height = 1080) {
        auto setup = platform::DisplayServerSim::glassesDisplay();
        // The glasses get exactly one mode, of the requested size.
        setup.modes = {platform::DisplayServerSim::mode(width, height)};
        return server->addDisplay(setup);
    }
    platform::DisplayID addMonitor(const std::string& name, std::uint32_t width, std::uint32_t height) {
        auto setup = platform::DisplayServerSim::monitor(name, width, height);
        // With vendor 16 and model 3, the tests expect these monitors' prefsIds to read 163 before
        // the @ and the id.
        setup.vendor = 16;
        setup.model = 3;
        return server->addDisplay(setup);
    }

    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        // Log entries keep their type, but this list drops it so that lines can be matched by text
        // alone.
        for (const auto& [type, text] : systemLog->entries()) lines.push_back(text);
        return lines;
    }
    // True when any log line equals the text exactly, whatever its type.
    bool logged(const std::string& line) const {
        auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Like logged, but the entry's log type must match as well.
    bool loggedAs(platform::LogType type, const std::string& line) const {
        for (const auto& [t, text] : systemLog->entries()) {
            if (t == type && text == line) return true;
        }
        return false;
    }
    // Counts exact matches, to check that a line was logged a set number of times.
    std::size_t countLogged(const std::string& line) const {
        auto lines = logLines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    std::shared_ptr<platform::SimulatedSystemInfo> systemInfo = std::make_shared<platform::SimulatedSystemInfo>();
    std::shared_ptr<platform::SystemLogRecorder> systemLog = std::make_shared<platform::SystemLogRecorder>();
    std::shared_ptr<platform::CrashReporterRecorder> crashReporter = std::make_shared<platform::CrashReporterRecorder>();
    std::shared_ptr<AnalyticsRecorder> analytics = std::make_shared<AnalyticsRecorder>();
    // The server is declared before the factory and the pointer, which take it in their
    // constructors; declaration order is construction order.
    std::shared_ptr<platform::DisplayServerSim> server = std::make_shared<platform::DisplayServerSim>();
    std::shared_ptr<platform::VirtualDisplayFactorySim> factory =
        std::make_shared<platform::VirtualDisplayFactorySim>(server);
    std::shared_ptr<platform::BacklightSim> backlight = std::make_shared<platform::BacklightSim>();
    std::shared_ptr<platform::WindowSystemSim> windows = std::make_shared<platform::WindowSystemSim>();
    std::shared_ptr<platform::PointerSim> pointer = std::make_shared<platform::PointerSim>(server);
    std::shared_ptr<DisplayShellRecorder> shell = std::make_shared<DisplayShellRecorder>();
};

}  // namespace displaytest
