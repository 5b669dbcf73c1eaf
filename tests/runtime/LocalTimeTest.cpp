#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <vector>

#include "runtime/LocalTime.h"
#include "support/ScopedTimeZone.h"

namespace {

using testsupport::ScopedTimeZone;

// Zones both the C library and ICU know by name, with no summer time in 2024.
TEST(HostZone, AChangedZoneIsSeenAtTheNextCall) {
    constexpr std::time_t kNewYear2024Noon = 1704110400;
    const std::vector<std::pair<const char*, int>> zones = {
        {"UTC", 0}, {"Asia/Kolkata", 330}, {"America/Sao_Paulo", -180}};
    for (const auto& [zone, minutes] : zones) {
        ScopedTimeZone scoped(zone);
        EXPECT_EQ(rt::localTime(kNewYear2024Noon).tm_gmtoff, minutes * 60) << zone;
        EXPECT_EQ(rt::hostTimeZone()->getRawOffset(), minutes * 60 * 1000) << zone;
    }
}

// With TZ unset, every re-read frees the C library's copy of the zone's name
// and allocates another; threads that re-read at once must take turns.
TEST(HostZone, ThreadsReadingTheZoneAtOnceTakeTurns) {
    ScopedTimeZone scoped(nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([i] {
            for (int n = 0; n < 200; ++n) {
                if (i % 2)
                    EXPECT_TRUE(rt::hostTimeZone());
                else
                    rt::localTime(n);
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

}  // namespace
