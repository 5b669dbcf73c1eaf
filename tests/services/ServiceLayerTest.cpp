#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/Platform.h"
#include "platform/sim/SystemInfoSimulated.h"
#include "runtime/Runtime.h"
#include "services/ServiceLayer.h"
#include "support/TestRuntime.h"
#include "support/TestWorld.h"

namespace {

// Workers asking for the first time at once all get the one service the
// world installed, and the holder is filled once.
TEST(ServiceLayerRealWorldTest, WorkersAskingFirstAtOnceAllGetTheWorldsService) {
    constexpr int kAsks = 64;
    constexpr double kGuardSeconds = 30.0;  // ends the loop should a block never run
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal();
    testsupport::TestWorld world;
    auto info = std::make_shared<platform::SimulatedSystemInfo>();
    platform::install<platform::SystemInfo>(info);

    std::vector<const platform::SystemInfo*> seen;
    runtime->main().async([&] {
        for (int i = 0; i < kAsks; ++i) {
            runtime->global().async([&] {
                const platform::SystemInfo* got = ServiceLayer::systemInfo().get();
                runtime->main().async([&, got] {
                    seen.push_back(got);
                    if (seen.size() == kAsks) runtime->stopMainLoop();
                });
            });
        }
    });
    runtime->main().asyncAfter(kGuardSeconds, [&] { runtime->stopMainLoop(); });
    runtime->runMainLoop();

    ASSERT_EQ(seen.size(), std::size_t(kAsks));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), info.get()), kAsks);
}

}  // namespace
