// The real program on an X server of its own with a real window manager
// (openbox) on it, as on a desktop: the launch window closed through the
// window manager (its close request, Alt+F4) ends the program cleanly, and
// a second start in the same session shows the first one and ends. The test
// sees the windows as the window manager shows them: its client list, the
// map state, the active window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramProcess.h"
#include "support/TestRuntime.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace programtest;

// A step that has not happened by then will not: the program is stuck.
constexpr auto kStepDeadline = std::chrono::seconds(60);
// The launch window's title.
constexpr const char* kLaunchWindowTitle = "Stereovane";

// The test's own connection to the X server, and the window manager it
// starts there for the whole program run.
class Desktop {
public:
    // Empty when the server answers and the window manager runs on it;
    // otherwise why not.
    std::string open() {
        if (!std::getenv("DISPLAY")) return "no X server (DISPLAY is not set)";
        display_ = XOpenDisplay(nullptr);
        if (!display_) return "the X server cannot be reached";
        root_ = DefaultRootWindow(display_);
        // Structure events of the root bring the requests programs send the
        // window manager there, their windows' activation among them.
        XSelectInput(display_, root_, PropertyChangeMask | StructureNotifyMask);
        // A window manager that has ended leaves its check window's name on
        // the root: only the one started here may answer below, or a
        // program could map its window before any window manager runs.
        XDeleteProperty(display_, root_, atom("_NET_SUPPORTING_WM_CHECK"));
        XSync(display_, False);
        home_ = std::make_unique<testsupport::TempHome>();
        windowManager_ = fork();
        if (windowManager_ == 0) {
            const int devNull = ::open("/dev/null", O_WRONLY);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (!waitFor([&] { return property(root_, "_NET_SUPPORTING_WM_CHECK").has_value(); }, {}))
            return "openbox did not start (scripts/setup.sh installs it)";
        return {};
    }

    ~Desktop() {
        if (windowManager_ > 0) {
            kill(windowManager_, SIGTERM);
            waitpid(windowManager_, nullptr, 0);
        }
        if (display_) XCloseDisplay(display_);
    }

    ::Display* display() const { return display_; }

    // The first value of a window's property of 32-bit items.
    std::optional<unsigned long> property(Window window, const char* name) {
        const auto values = properties(window, name);
        if (values.empty()) return std::nullopt;
        return values.front();
    }

    std::vector<unsigned long> properties(Window window, const char* name) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> values;
        if (XGetWindowProperty(display_, window, atom(name), 0, 1024, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        if (data) XFree(data);
        return values;
    }

    // The window the window manager lists for the process with that title.
    std::optional<Window> clientOf(pid_t pid, const char* title) {
        for (const unsigned long client : properties(root_, "_NET_CLIENT_LIST")) {
            const Window window = client;
            if (property(window, "_NET_WM_PID") != static_cast<unsigned long>(pid)) continue;
            char* name = nullptr;
            const bool titled = XFetchName(display_, window, &name) && name && std::string(name) == title;
            if (name) XFree(name);
            if (titled) {
                // Its map state and properties are followed from now on. A
                // window mapped inside a frame not yet shown becomes
                // viewable with the frame: only a visibility event says so.
                XSelectInput(display_, window, StructureNotifyMask | VisibilityChangeMask | PropertyChangeMask);
                return window;
            }
        }
        return std::nullopt;
    }

    bool viewable(Window window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
    }

    bool active(Window window) { return property(root_, "_NET_ACTIVE_WINDOW") == window; }

    // Whether the program has asked the window manager to activate the
    // window: Qt asks once the window is mapped, so a request of the test's
    // own sent before that would be undone by it.
    bool activationAsked(Window window) const { return activationsAsked_.count(window) > 0; }

    // What a pager or the title bar's close button asks of the window manager.
    void requestClose(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom("_NET_CLOSE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;  // from a pager: the user's own request
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display_, False);
    }

    void iconify(Window window) {
        XIconifyWindow(display_, window, DefaultScreen(display_));
        XSync(display_, False);
    }

    // The keys pressed in order and released in the reverse one.
    void pressKeys(std::initializer_list<KeySym> keys) {
        for (KeySym key : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, CurrentTime);
        XSync(display_, False);
    }

    // Waits, on the server's events and the programs' output, until the
    // condition holds; false at the step's deadline. The programs' standard
    // error is read meanwhile, so none blocks on a full pipe.
    bool waitFor(const std::function<bool()>& done, std::vector<Program*> programs) {
        const auto deadline = Steady::now() + kStepDeadline;
        for (;;) {
            XSync(display_, False);
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ClientMessage && event.xclient.message_type == atom("_NET_ACTIVE_WINDOW"))
                    activationsAsked_.insert(event.xclient.window);
            }
            if (done()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
            if (left <= 0) return false;
            // The condition's own requests may have read the server's next
            // events into Xlib's queue with their replies: those no longer
            // wake a poll of the connection, so they are looked at first.
            if (XPending(display_)) continue;
            std::vector<pollfd> sources{{ConnectionNumber(display_), POLLIN, 0}};
            for (Program* program : programs) sources.push_back({program->errorFd(), POLLIN, 0});
            poll(sources.data(), sources.size(), int(left));
            for (std::size_t i = 1; i < sources.size(); ++i) {
                // At its end a program's pipe stays readable: it is not waited on again.
                if ((sources[i].revents & (POLLIN | POLLHUP)) && !programs[i - 1]->readPending())
                    programs.erase(programs.begin() + long(i) - 1), sources.erase(sources.begin() + long(i)), --i;
            }
        }
    }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    ::Display* display_ = nullptr;
    Window root_ = None;
    std::set<Window> activationsAsked_;
    pid_t windowManager_ = -1;
    // The window manager's own home, apart from the programs'.
    std::unique_ptr<testsupport::TempHome> home_;
};

class ProgramUnderWindowManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop = new Desktop;
        problem = desktop->open();
    }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }
    void SetUp() override {
        if (!problem.empty()) FAIL() << problem;
    }

    // Starts the program on the simulated glasses and waits for its launch
    // window to show the launch-mode screen.
    Window startedLaunchWindow(Program& program) {
        EXPECT_TRUE(program.started());
        EXPECT_TRUE(program.readUntil("showLaunchView automatically.", Steady::now() + kStepDeadline))
            << program.tail();
        std::optional<Window> window;
        EXPECT_TRUE(desktop->waitFor(
            [&] {
                if (!window) window = desktop->clientOf(program.pid(), kLaunchWindowTitle);
                return window && desktop->viewable(*window);
            },
            {&program}))
            << program.tail();
        return window.value_or(None);
    }

    static inline Desktop* desktop = nullptr;
    static inline std::string problem;
};

// How often each message stands in a log, keyed by its level (lower case)
// and its first line: lines that start with `opening`, the level up to
// `levelEnd`, the message after the first "] " (less the name of the logger
// that wrote it). Other lines (headers, a message's further lines) are not
// counted.
std::map<std::string, int> messageCounts(const std::string& text, const std::string& opening,
                                         const std::string& levelEnd) {
    std::map<std::string, int> counts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(opening, 0) != 0) continue;
        const auto level = line.find(levelEnd, opening.size());
        const auto message = line.find("] ", opening.size());
        if (level == std::string::npos || message == std::string::npos) continue;
        std::string key = line.substr(opening.size(), level - opening.size());
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string said = line.substr(message + 2);
        // Standard error names the other loggers of the program, the file
        // does not: "[OTALogger] - ".
        static const std::regex kLoggerName(R"(^\[[A-Za-z]+Logger\] - )");
        said = std::regex_replace(said, kLoggerName, "", std::regex_constants::format_first_only);
        ++counts[key + " " + said];
    }
    return counts;
}

enum class CloseBy { windowManagerRequest, altF4 };

const char* nameOf(CloseBy way) { return way == CloseBy::altF4 ? "AltF4" : "WindowManagerRequest"; }
void PrintTo(CloseBy way, std::ostream* out) { *out << nameOf(way); }

class ClosingTheLaunchWindow : public ProgramUnderWindowManager, public ::testing::WithParamInterface<CloseBy> {};

// Before "Launch" the launch window is all there is of the program: closing
// it ends the program as every quit does (the glasses back in 2D, the
// settings and the session log written), with status 0.
TEST_P(ClosingTheLaunchWindow, EndsTheProgramCleanly) {
    testsupport::TempHome home;
    Program program({"--simulate"});
    const Window window = startedLaunchWindow(program);
    ASSERT_NE(window, Window(None));
    if (GetParam() == CloseBy::windowManagerRequest) {
        desktop->requestClose(window);
    } else {
        ASSERT_TRUE(desktop->waitFor([&] { return desktop->active(window); }, {&program}));
        desktop->pressKeys({XK_Alt_L, XK_F4});
    }
    const int status = program.waitForExit(Steady::now() + kStepDeadline);
    ASSERT_TRUE(exitedWith(status, 0)) << "wait status " << status << "\n" << program.tail();
    const std::string& seen = program.seen();
    const auto terminating = seen.find("applicationWillTerminate(_:)");
    ASSERT_NE(terminating, std::string::npos) << program.tail();
    EXPECT_NE(seen.find("setDisplayMode2D() outgoing message sent.", terminating), std::string::npos)
        << program.tail();
    EXPECT_TRUE(std::filesystem::is_regular_file(settingsFile(home)));
    expectCompleteSessionLog(home);
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingTheLaunchWindow,
                         ::testing::Values(CloseBy::windowManagerRequest, CloseBy::altF4),
                         [](const ::testing::TestParamInfo<CloseBy>& info) { return nameOf(info.param); });

// A second start in the same session asks the running program to show
// itself (its launch window, minimised by the user, comes back to the front)
// and ends with status 0: one program is left, the first.
TEST_F(ProgramUnderWindowManager, ASecondStartShowsTheFirstAndEnds) {
    testsupport::TempHome home;
    Program first({"--simulate"});
    const Window window = startedLaunchWindow(first);
    ASSERT_NE(window, Window(None));
    // The user minimises the window once it has come up, after the program
    // asked for it to be activated, which would otherwise bring it back.
    ASSERT_TRUE(desktop->waitFor([&] { return desktop->activationAsked(window); }, {&first})) << first.tail();
    desktop->iconify(window);
    ASSERT_TRUE(desktop->waitFor([&] { return !desktop->viewable(window); }, {&first}));

    Program second({"--simulate"});
    ASSERT_TRUE(second.started());
    bool secondEnded = false;
    ASSERT_TRUE(desktop->waitFor(
        [&] {
            secondEnded = secondEnded || !second.running();
            return secondEnded && desktop->viewable(window) && desktop->active(window);
        },
        {&first, &second}))
        << "second start:\n" << second.tail() << "\nfirst:\n" << first.tail();
    EXPECT_TRUE(exitedWith(second.waitForExit(Steady::now() + kStepDeadline), 0)) << second.tail();
    EXPECT_NE(second.seen().find("stereovane: Stereovane is already running (process " + std::to_string(first.pid()) +
                                 "); it was asked to show itself\n"),
              std::string::npos)
        << second.tail();
    EXPECT_EQ(second.seen().find("launched"), std::string::npos) << second.tail();
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(exitedWith(first.stop(SIGTERM), 0)) << first.tail();
    // The session log is the first program's alone: each of its messages was
    // logged by the first program (which also writes them to standard error)
    // as often as it stands there. The first program may open more than one
    // session in it: one ends whenever the program stops being active.
    const std::string log = readAll(sessionLog(home));
    const auto logged = messageCounts(log, "[QXLogLevel ", ", ");
    const auto written = messageCounts(first.seen(), "stereovane[", "] ");
    EXPECT_FALSE(logged.empty()) << log;
    for (const auto& [message, times] : logged) {
        const auto found = written.find(message);
        EXPECT_LE(times, found == written.end() ? 0 : found->second)
            << "logged but not by the first program: " << message << "\n" << log;
    }
}

}  // namespace
