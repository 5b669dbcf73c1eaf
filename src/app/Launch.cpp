#include "app/Launch.h"

#include <csignal>
#include <memory>

#include <unistd.h>

#include "app/AppDelegate.h"
#include "app/World.h"
#include "capture/QXPipeLineManager.h"
#include "runtime/Application.h"
#include "services/Bundle.h"
#include "services/QXLogger.h"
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

}  // namespace

void launch(rt::Runtime& runtime, const LaunchOptions& options) {
    runtime.main().async([&runtime, options] {
        auto& s = session();
        // Everything below logs: the world, with its system log, comes first.
        s.world = World::forMachine(runtime, options.simulate);
        QXLogger::log(OSLogType::Info, std::string("Stereovane ") + Bundle::infoValue("CFBundleShortVersionString").value_or("") +
                                           " launched" + (options.simulate ? " (simulated devices)" : ""));
        // The application's own quit takes the road of SIGTERM: main's signal
        // thread posts will-terminate and ends the event loop.
        s.delegate = AppDelegate::create([] { kill(getpid(), SIGTERM); });
        platform::install<AppShell>(s.delegate);
        s.delegate->applicationDidFinishLaunching();
        auto& center = runtime.notificationCenter();
        center.post(rt::app::kDidFinishLaunching);
        center.post(rt::app::kDidBecomeActive);
    });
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
    runtime.drainMainQueue();
    // The world goes last, once the runtime's workers have ended: a block
    // still finishing on a worker (a model load, a log line) finds its
    // services, and work queued after this point is dropped with the runtime.
    runtime.keepUntilWorkersEnd(std::shared_ptr<World>(std::move(s.world)));
}

}  // namespace app
