// The program's entry point: it makes the real runtime on the main thread,
// runs its main queue inside Qt's event loop, installs the platform backends,
// announces that launching has finished and runs until a stop signal
// (SIGINT, SIGTERM, SIGHUP when the terminal closes, SIGQUIT), which ends the
// process as the application's terminate does: will-terminate is posted, so
// the glasses go back to 2D and the session log writes its batch with the
// end line, before the program exits. A start while another Stereovane runs
// in the user's session asks that one to show itself and ends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>

#include <QApplication>
#include <opencv2/core/utility.hpp>

#include "app/AppDelegate.h"
#include "app/Launch.h"
#include "app/SingleInstance.h"
#include "runtime/Application.h"
#include "runtime/Runtime.h"
#include "runtime/ThreadName.h"
#include "services/Bundle.h"
#include "ui/QtMainLoop.h"

namespace {

// Every option the program takes; a packager's manual page lists the same.
constexpr const char* kUsage =
    "usage: stereovane [--simulate | --simulate-glasses] [--session=x11|wayland] [--help] [--version]\n"
    "  --simulate          use the simulated glasses and displays even when glasses are attached\n"
    "  --simulate-glasses  use simulated glasses on this desktop's real displays, screen capture\n"
    "                      and keyboard; on sway their display is added as an output\n"
    "  --session=KIND      treat the desktop session as KIND, x11 or wayland (also --session KIND);\n"
    "                      by default Wayland when WAYLAND_DISPLAY is set, X11 when only DISPLAY is\n"
    "  -h, --help          print this help and exit\n"
    "  --version           print the program's version and exit\n";

constexpr const char* kSessionKinds = "x11, wayland";

std::optional<app::SessionKind> sessionKindNamed(std::string_view name) {
    if (name == "x11") return app::SessionKind::x11;
    if (name == "wayland") return app::SessionKind::wayland;
    return std::nullopt;
}

// Prints what was asked for and answers the exit status: a failed write
// (a full disk, an output file that cannot grow) is an error, said on
// standard error, not a silent success.
int printAndExit(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        const int error = errno;
        std::cerr << "stereovane: cannot write to standard output: " << std::strerror(error) << "\n";
        return 1;
    }
    return 0;
}

// Without a reachable display server Qt cannot open its usual platform; the
// program then runs without a visible window instead of failing. On a
// Wayland session Qt must talk to the compositor itself, or its screens
// would be the compatibility X server's.
void chooseWindowPlatform(app::SessionKind session) {
    const char* platformName = std::getenv("QT_QPA_PLATFORM");
    if (platformName && *platformName) return;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x && *x) || (wayland && *wayland)) {
        // Qt tries these in order: a server that cannot be reached falls back.
        setenv("QT_QPA_PLATFORM",
               session == app::SessionKind::wayland ? "wayland;xcb;offscreen" : "xcb;wayland;offscreen", 1);
        return;
    }
    std::cerr << "stereovane: no X display (DISPLAY is not set); running without a visible window\n";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// The signals that stop the program. They are taken by one thread with
// sigwait, so no handler runs in the middle of other code; every thread made
// after they are blocked inherits the mask.
const sigset_t& stopSignals() {
    static const sigset_t stopSet = [] {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
        return set;
    }();
    return stopSet;
}

// Blocked before anything of the program runs (before static initialisers
// and the loading of Qt's plugins): a stop signal in the first moments after
// start would otherwise end the process outright, without the switch back
// to 2D. It then waits, pending, for the signal thread.
__attribute__((constructor(101))) void blockStopSignalsFirstThing() {
    pthread_sigmask(SIG_BLOCK, &stopSignals(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // Again, in case the loader ran something before the constructor above.
    pthread_sigmask(SIG_BLOCK, &stopSignals(), nullptr);
    app::LaunchOptions options;
    std::optional<app::SessionKind> forcedSession;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--simulate") {
            options.simulate = true;
        } else if (argument == "--simulate-glasses") {
            options.simulateGlassesOnly = true;
        } else if (argument == "--session" || argument.starts_with("--session=")) {
            std::string_view kind;
            if (argument != "--session") {
                kind = argument.substr(std::string_view("--session=").size());
            } else if (i + 1 < argc) {
                kind = argv[++i];
            } else {
                std::cerr << "stereovane: --session needs a value: " << kSessionKinds << "\n" << kUsage;
                return 2;
            }
            forcedSession = sessionKindNamed(kind);
            if (!forcedSession) {
                std::cerr << "stereovane: unknown session \"" << kind << "\" for --session; accepted: " << kSessionKinds
                          << "\n" << kUsage;
                return 2;
            }
        } else if (argument == "--help" || argument == "-h") {
            return printAndExit(kUsage);
        } else if (argument == "--version") {
            // The version the session log's launch line names.
            return printAndExit("Stereovane " + Bundle::infoValue("CFBundleShortVersionString").value_or("") + "\n");
        } else {
            // A mistyped option must not quietly run on other hardware than asked.
            std::cerr << "stereovane: unknown option " << argument << "\n" << kUsage;
            return 2;
        }
    }

#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot see the hand-overs inside OpenCV's thread pool
    // (TBB, built without it), so its build converts frames on one thread.
    cv::setNumThreads(0);
#endif
    if (options.simulate && options.simulateGlassesOnly) {
        std::cerr << "stereovane: --simulate and --simulate-glasses exclude each other\n" << kUsage;
        return 2;
    }
    // One Stereovane per user session: a second start shows the first one
    // and ends, before it opens a window or touches the glasses.
    auto claim = app::SingleInstance::claim();
    using Outcome = app::SingleInstance::Claim::Outcome;
    const std::string holder = claim.otherPid > 0 ? " (process " + std::to_string(claim.otherPid) + ")" : "";
    switch (claim.outcome) {
        case Outcome::otherShown:
            std::cerr << "stereovane: Stereovane is already running" << holder << "; it was asked to show itself\n";
            return 0;
        case Outcome::otherSilent:
            std::cerr << "stereovane: Stereovane is already running" << holder
                      << " but did not answer; not starting a second one\n";
            return 1;
        case Outcome::unguarded:
            std::cerr << "stereovane: " << claim.problem << "; starting without checking for another Stereovane\n";
            break;
        case Outcome::first:
            if (!claim.problem.empty())
                std::cerr << "stereovane: " << claim.problem << "; a second start will not be able to show this one\n";
            break;
    }

    options.session = app::sessionKindFromEnvironment(forcedSession);
    chooseWindowPlatform(options.session);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Let go of (the lock and its socket) before the Qt application goes.
    const std::unique_ptr<app::SingleInstance> instance = std::move(claim.instance);

    {
        // Set up in this order and torn down in the reverse one: what launch()
        // started is released, then the main loop's bridge, then the runtime,
        // which stops and joins every worker before its clock and queues go,
        // and only then the Qt application.
        auto runtime = rt::Runtime::createReal();
        QtMainLoop loop(*runtime);
        app::launch(*runtime, options);
        if (instance) instance->listen([] { app::reopen(); });

        // Ends after the first stop signal; joined before the runtime goes.
        std::atomic<bool> signalled{false};
        std::thread signalWaiter([&] {
            rt::nameCurrentThread("signals");
            int signal = 0;
            sigwait(&stopSignals(), &signal);
            signalled = true;
            runtime->main().async([&] {
                runtime->notificationCenter().post(rt::app::kWillTerminate);
                QCoreApplication::quit();
            });
        });

        QApplication::exec();
        // Should Qt's loop end by itself, the waiter is woken so it can be joined.
        if (!signalled) pthread_kill(signalWaiter.native_handle(), SIGTERM);
        signalWaiter.join();
        // What the terminate observers queued (the session log's write, the
        // glasses' switch back to 2D) runs now, and replies under way get a
        // moment to land, as a quit half a second after the 2D command would.
        const double graceEnd = runtime->clock().uptime() + AppDelegate::kQuitGrace;
        for (;;) {
            runtime->drainMainQueue();
            const auto next = runtime->nextMainDeadline();
            if (!next || *next > graceEnd) break;
            std::this_thread::sleep_for(
                std::chrono::duration<double>(std::max(0.0, *next - runtime->clock().uptime())));
        }
        app::shutdown(*runtime);
    }
    return 0;
}
