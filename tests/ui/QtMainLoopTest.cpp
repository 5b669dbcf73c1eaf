/*
 * Checks that blocks put on the runtime's main queue run on the main thread inside Qt's event
 * loop, in the order they were queued. The first is queued before the loop starts, the second
 * comes from another thread, and the third is queued with a deadline that is already due.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QCoreApplication>

#include "runtime/Runtime.h"
#include "support/TestRuntime.h"
#include "ui/QtMainLoop.h"

namespace {

TEST(QtMainLoop, BlocksHandedToTheMainQueueFromAnyThreadRunInQtsLoop) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal();
    QtMainLoop loop(*runtime);
    std::vector<std::string> order;
    std::atomic<bool> onMainThread{true};

    runtime->main().async([&] { order.push_back("first"); });
    std::thread other([&] {
        runtime->main().async([&] {
            onMainThread = onMainThread && runtime->isMainThread();
            order.push_back("from another thread");
            // Due now, so the loop's timer fires at once.
            runtime->main().asyncAt(runtime->clock().uptime(), [&] {
                order.push_back("at a deadline");
                QCoreApplication::quit();
            });
        });
    });
    // Returns only when the deadline block calls quit, so every queued block has run by the time
    // the checks below read the shared vector.
    QCoreApplication::exec();
    other.join();
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "from another thread", "at a deadline"}));
}

}  // namespace
