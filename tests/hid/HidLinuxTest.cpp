#include <gtest/gtest.h>

#include "platform/linux/LinuxBackends.h"
#include "platform/HidService.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"

namespace {

// hidapi over hidraw on this machine: no device of an unused vendor ID, so
// the service opens, lists nothing, refuses writes and closes cleanly.
TEST(HidLinuxTest, OpensWithoutDevicesAndClosesCleanly) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal();
    constexpr std::uint16_t kUnusedVendor = 0xFFFE;
    EXPECT_FALSE(platform::hidDevicesPresent(kUnusedVendor));
    auto service = platform::makeHidServiceLinux();
    int attaches = 0;
    platform::HidService::Callbacks callbacks;
    callbacks.attach = [&](platform::HidResult, platform::HidDeviceID) { ++attaches; };
    ASSERT_EQ(service->open(kUnusedVendor, callbacks), platform::kHidSuccess);
    const std::uint8_t report[64] = {0xFF, 0xFE};
    EXPECT_EQ(service->setReport(1, report, sizeof report), platform::kHidNoDevice);
    EXPECT_EQ(service->setReport(1, report, 63), platform::kHidBadLength);
    EXPECT_TRUE(service->getProperty(1, "ProductID").isNull());
    service->close();
    EXPECT_TRUE(service->copyDevices().empty());
    EXPECT_EQ(attaches, 0);
}

}  // namespace
