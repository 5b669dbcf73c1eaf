#include "app/Launch.h"

#include <csignal>
#include <memory>

#include <unistd.h>

#include "analytics/engine/APMMeasurement.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "analytics/foundation/APMScheduler.h"
#include "app/AppDelegate.h"
#include "app/World.h"
#include "capture/QXPipeLineManager.h"
#include "runtime/Application.h"
#include "runtime/Semaphore.h"
#include "services/Bundle.h"
#include "services/QXLogger.h"
#include "ui/ApplicationStateWatch.h"
#include "ui/screens/AppShell.h"
#include "ui/shortcuts/MenuKeyWatch.h"

namespace app {

namespace {

struct Session {
    std::unique_ptr<World> world;
    std::shared_ptr<AppDelegate> delegate;
};

Session& session() {
    static Session s;
    return s;
}

// How long the program waits at the end for the analytics SDK to store the
// events the application has handed it.
constexpr double kAnalyticsFlushTimeout = 2.0;

// The SDK's queues end with the runtime, dropping what they still hold: the
// events already logged are let through to the database first. A marker
// queued behind them on the front end's operation queue is handed to the
// controller's worker queue, where it runs once every event before it has
// been written.
void flushAnalytics(rt::Runtime& runtime) {
    if (!APMMeasurement::hasSharedInstance()) return;
    auto done = std::make_shared<rt::Semaphore>(runtime);
    RIDAzeruredu::queueOperationWithBlock([done] {
        auto measurement = APMMeasurement::sharedInstance();
        if (!measurement) return done->signal();
        measurement->scheduler()->scheduleOnWorkerQueueBlockID("Stereovane:shutdown", [done] { done->signal(); });
    });
    if (!done->wait(kAnalyticsFlushTimeout))
        QXLogger::log(OSLogType::Error, "Analytics: events still queued at exit were dropped.");
}

}  // namespace

void launch(rt::Runtime& runtime, const LaunchOptions& options) {
    runtime.main().async([&runtime, options] {
        auto& s = session();
        // Everything below logs: the world, with its system log, comes first.
        s.world = World::forMachine(runtime, WorldChoice{options.simulate, options.simulateGlassesOnly, options.session});
        QXLogger::log(OSLogType::Info, std::string("Stereovane ") + Bundle::infoValue("CFBundleShortVersionString").value_or("") +
                                           " launched" + (options.simulate              ? " (simulated devices)"
                                                          : options.simulateGlassesOnly ? " (simulated glasses)"
                                                                                        : ""));
        // The application's own quit takes the road of SIGTERM: main's signal
        // thread posts will-terminate and ends the event loop.
        s.delegate = AppDelegate::create([] { kill(getpid(), SIGTERM); });
        platform::install<AppShell>(s.delegate);
        s.delegate->applicationDidFinishLaunching();
        auto& center = runtime.notificationCenter();
        center.post(rt::app::kDidFinishLaunching);
        center.post(rt::app::kDidBecomeActive);
        // From now on the app's focus is followed: resignation and return.
        installApplicationStateWatch();
    });
}

void reopen() {
    if (const auto& delegate = session().delegate) delegate->reopen();
}

void shutdown(rt::Runtime& runtime) {
    auto& s = session();
    // Stopped before launch() ran: nothing was started, and without a world
    // nothing below could even log.
    if (!s.world) return;
    platform::install<AppShell>(nullptr);
    s.delegate.reset();
    QXPipeLineManager::shared()->tearDown();
    removeMenuKeyWatch();
    removeApplicationStateWatch();
    runtime.drainMainQueue();
    flushAnalytics(runtime);
    // The world goes last, once the runtime's workers have ended: a block
    // still finishing on a worker (a model load, a log line) finds its
    // services, and work queued after this point is dropped with the runtime.
    runtime.keepUntilWorkersEnd(std::shared_ptr<World>(std::move(s.world)));
}

}  // namespace app
