// The controller over real files in a temporary home, and in the real
// runtime with its worker queue on a thread of its own (also run from the
// ThreadSanitizer build).

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMEngineServices.h"
#include "analytics/engine/APMIdentifiers.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/storage/APMDatabase.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppID = "1:123:ios:abc";
// Long enough for the persisted configuration's delayed write.
constexpr double kSettleSeconds = 5.0;

struct Launch {
    double initTimestamp = 0;
    std::optional<std::string> appInstanceID;
    std::string databasePath;
    std::string plistPath;
};

// One launch of the SDK in a fresh virtual runtime whose wall clock starts
// at the given time.
Launch launch(double wallStart) {
    auto runtime = rt::Runtime::createVirtual({.wallStart = wallStart});
    // Without a monitor installed, the controller makes the SDK's one.
    EXPECT_EQ(APMMeasurement::monitor()->libraryVersion(), APMIdentity::vuzIvadaziravuLibraryVersion());
    EXPECT_EQ(APMMeasurement::monitor(), APMCurrentMonitor());
    APMMeasurement::initializeSharedInstanceWithAppID(kAppID, true, false, {});
    runtime->runUntilIdle();
    auto measurement = APMMeasurement::sharedInstance();
    EXPECT_TRUE(measurement);
    if (!measurement) return {};
    EXPECT_TRUE(measurement->isEnabled());
    Launch result;
    result.initTimestamp = measurement->initTimestamp();
    result.appInstanceID = measurement->identity()->appInstanceID();
    result.databasePath = measurement->database()->databasePath();
    result.plistPath = measurement->persistedConfig()->store()->filePath();
    runtime->advance(kSettleSeconds);
    return result;
}

TEST(MeasurementEndToEnd, SecondLaunchFindsTheAppInstanceIDAndTakesItsOwnLoadTime) {
    testsupport::TempHome home;
    const fs::path folder = home.path() / ".local/share" / "Rureri/Measurement";
    const double firstStart = rt::VirtualClock::kDefaultWallStart;

    const Launch first = launch(firstStart);
    EXPECT_EQ(first.initTimestamp, firstStart);
    ASSERT_TRUE(first.appInstanceID);
    EXPECT_EQ(first.appInstanceID->size(), 32u);
    EXPECT_EQ(fs::path(first.databasePath), folder / APMMeasurement::kDatabaseName);
    EXPECT_TRUE(fs::is_regular_file(first.databasePath));
    EXPECT_EQ(fs::path(first.plistPath).parent_path(), folder);
    EXPECT_TRUE(fs::is_regular_file(first.plistPath));

    // The first launch reported its first open, which lets go of the
    // persisted load time: the second launch starts from its own.
    const Launch second = launch(firstStart + 86400);
    EXPECT_EQ(second.initTimestamp, firstStart + 86400);
    EXPECT_EQ(second.appInstanceID, first.appInstanceID);
    EXPECT_EQ(second.databasePath, first.databasePath);
}

TEST(RealWorld, ControllerUsedFromManyThreads) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    APMMeasurement::initializeSharedInstanceWithAppID(kAppID, true, false, {});
    auto measurement = APMMeasurement::sharedInstance();
    ASSERT_TRUE(measurement);

    constexpr int kThreads = 4, kPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                measurement->setEnabled((i + t) % 3 != 0);
                measurement->reachabilityDidChange();
                (void)APMMeasurement::sharedInstance()->isEnabled();
                (void)APMMeasurement::remoteConfig()->uploadingInterval();
                (void)APMEngineServices::current()->measurementExistsAndIsEnabled();
                (void)APMIdentifiers::sharedInstance()->appInstanceID();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    measurement->setEnabled(true);
    // The worker queue is serial: once this block ran, every earlier one has.
    measurement->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [] {});
    EXPECT_TRUE(measurement->isEnabled());
    EXPECT_TRUE(measurement->didInitializeComponents());
    EXPECT_TRUE(measurement->database());
    measurement.reset();
}

}  // namespace
