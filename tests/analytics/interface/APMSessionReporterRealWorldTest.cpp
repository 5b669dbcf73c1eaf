// The session reporter on the real runtime, called at once from the
// threads that reach it in the program: the main thread (lifecycle and its
// engagement timer), the worker queue (session questions) and the
// screen-view reporter's queue (screen changes). Also run from the
// ThreadSanitizer build.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/engine/APMScreen.h"
#include "analytics/engine/APMScreenViewReporter.h"
#include "analytics/engine/APMSessionReporter.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"

namespace {

// The app stays in the foreground.
class ActiveApp final : public APMScreenViewReporter {
public:
    bool isAppActive() const override { return true; }
    rt::Value::Dictionary screenParameters() const override { return {}; }
};

TEST(SessionReporterRealWorld, ConcurrentCallersKeepOneSessionNumberPerStart) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    APMScreenViewReporter::install(std::make_shared<ActiveApp>());
    auto persisted = APMPersistedConfig::sharedInstance();
    persisted->setSessionNumber(0);
    auto reporter = std::make_shared<APMSessionReporter>(persisted);
    // With reporting off, activations start no session of their own, so the
    // number counts exactly the starts made below.
    reporter->setReportingEnabled(false);

    constexpr int kRounds = 300;
    const APMScreen home1("home", "HomeView", 1);
    const APMScreen settings("settings", "SettingsView", 2);
    std::vector<std::thread> threads;
    // The worker queue: session questions and starts of the controller.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            reporter->isSessionExpired();
            reporter->updatePropertiesForNewSessionStart();
            reporter->extendSession();
            reporter->setTimeoutSessionInterval(i % 2 ? -5 : 1800);
        }
    });
    // The screen-view reporter's queue: screen changes, cut engagement, and
    // a start of its own.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            reporter->handleScreenDidChangeFromScreen(&home1, &settings);
            reporter->cutFreerideEngagementTimeMillis();
            reporter->updatePropertiesForNewSessionStart();
        }
    });
    // The controller switching collection off again and again.
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) reporter->setReportingEnabled(false);
    });
    // The main thread: lifecycle notifications, and its queue (the timer).
    for (int i = 0; i < kRounds; ++i) {
        reporter->handleAppDidBecomeActive();
        reporter->handleAppWillResignActiveWithScreen(i % 2 ? &home1 : nullptr);
        runtime->drainMainQueue();
    }
    for (auto& thread : threads) thread.join();
    runtime->drainMainQueue();

    // No start was lost to another caller's read of the number.
    EXPECT_EQ(persisted->sessionNumber(), 2 * kRounds);
    EXPECT_GE(reporter->timeoutSessionInterval(), 0.0);
    reporter.reset();
    runtime->drainMainQueue();
    APMScreenViewReporter::install(nullptr);
}

}  // namespace
