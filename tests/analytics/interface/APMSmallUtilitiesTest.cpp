// The small pieces around the public interface: the stored deep link, the
// hour rounding of the campaign report, the check for an older library,
// the delegate interceptor; and links, user data and search ads through
// the public interface with the Linux backends installed, as the program
// runs them.

#include <gtest/gtest.h>

#include <limits>

#include "InterfaceTestSupport.h"
#include "analytics/engine/APMBackwardCompatibilityUtil.h"
#include "analytics/engine/APMStoredDeepLink.h"
#include "analytics/interface/APMAnalytics.h"
#include "analytics/interface/APMAppDelegateInterceptor.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "analytics/interface/RULAppDelegateSwizzler.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "platform/AdServices.h"
#include "platform/OnDeviceConversion.h"
#include "platform/Platform.h"
#include "platform/linux/LinuxBackends.h"

namespace {

using interfacetest::InterfaceTest;

// Tests of the small helpers around the public interface, each against the virtual clock of the
// shared fixture. The hour rounding is checked on a table of inputs, and a stored deep link is
// checked for expiry against a time limit, both in a suite of its own and in the shared defaults.
// App-delegate interception is checked through a swizzler that only records registrations. A
// second fixture installs the Linux ad-services and on-device-conversion backends and sends links
// and a conversion request through the public interface, then reads back the stored campaign
// events and the monitor's codes.
class SmallUtilitiesTest : public InterfaceTest {};

// The start of the hour is found by truncating division, and one hour is then taken off. For
// 1700000123456 the quotient is 472222, which gives 1699999200000 before the step back. For
// -hour-1 the quotient is -1, which gives -hour and then -2*hour.
TEST_F(SmallUtilitiesTest, PreviousHourStartRoundsTowardZeroThenStepsBack) {
    constexpr std::int64_t hour = 3600000;
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {2 * hour + 1, hour},
        {hour - 1, -hour},
        {hour, 0},
        {0, -hour},
        {-1, -hour},  // the quotient of -1 is truncated to 0
        {-hour - 1, -2 * hour},
        {1700000123456, 1699999200000 - hour},
    };
    for (const auto& [millis, expected] : cases) {
        EXPECT_EQ(APMPreviousHourStartMillis(millis), expected) << millis;
    }
}

// A link with no timestamp never expires, even with a limit of 0. A stored one expires only once
// the elapsed time is past the limit: at exactly 10 s it still holds, and at 10.5 s it has gone.
TEST_F(SmallUtilitiesTest, AStoredDeepLinkExpiresOnlyWithATime) {
    APMUserDefaults defaults("deep-link-test");
    EXPECT_FALSE(APMIsStoredDeepLinkExpired(defaults, 10));
    defaults.setObject(rt::Value("stereovane://x"), APMMeasurement::kStoredDeepLinkKey);
    EXPECT_FALSE(APMIsStoredDeepLinkExpired(defaults, 0));

    APMStoreDeepLink(defaults, "stereovane://y");
    EXPECT_EQ(defaults.stringForKey(APMMeasurement::kStoredDeepLinkKey), "stereovane://y");
    advance(10);
    EXPECT_FALSE(APMIsStoredDeepLinkExpired(defaults, 10));
    advance(0.5);
    EXPECT_TRUE(APMIsStoredDeepLinkExpired(defaults, 10));
    // Removing the link clears the link key and the timestamp key.
    APMRemoveStoredDeepLink(defaults);
    EXPECT_FALSE(defaults.objectForKey(APMMeasurement::kStoredDeepLinkKey));
    EXPECT_FALSE(defaults.objectForKey(APMMeasurement::kStoredDeepLinkTimestampKey));
}

// The check runs on the shared defaults with the remote attribution cache time. At exactly that
// time nothing is removed, and one second later the link is removed and the call reports true.
TEST_F(SmallUtilitiesTest, TheSharedStoredLinkGoesAfterTheAttributionCacheTime) {
    auto shared = APMUserDefaults::sharedUserDefaults();
    APMStoreDeepLink(*shared, "stereovane://launch?utm_source=a");
    const double ttl = APMRemoteConfig::defaultInstance()->attributionCacheTTLInterval();
    advance(ttl);
    EXPECT_FALSE(APMRemoveExpiredStoredDeepLink());
    advance(1);
    EXPECT_TRUE(APMRemoveExpiredStoredDeepLink());
    EXPECT_FALSE(shared->objectForKey(APMMeasurement::kStoredDeepLinkKey));
}

// The swizzler claims the proxy is on, does nothing to proxy, and keeps every interceptor handed
// to it, so a test can count the registrations.
class RecordingSwizzler final : public RULAppDelegateSwizzler {
public:
    bool isAppDelegateProxyEnabled() override { return true; }
    void proxyOriginalDelegate() override {}
    void registerAppDelegateInterceptor(std::shared_ptr<APMAppDelegateInterceptor> interceptor) override {
        registered.push_back(std::move(interceptor));
    }
    std::vector<std::shared_ptr<APMAppDelegateInterceptor>> registered;
};

// Creating the proxy twice must register only once, and what it registers must be the shared
// interceptor instance.
TEST_F(SmallUtilitiesTest, TheSharedInterceptorIsRegisteredOnceAndNoOlderLibraryIsSwitchedOff) {
    auto swizzler = std::make_shared<RecordingSwizzler>();
    RULAppDelegateSwizzler::install(swizzler);
    APMAnalytics::createAppDelegateProxy();
    APMAnalytics::createAppDelegateProxy();
    ASSERT_EQ(swizzler->registered.size(), 1u);
    EXPECT_EQ(swizzler->registered[0], APMAppDelegateInterceptor::sharedInstance());

    EXPECT_FALSE(APMBackwardCompatibilityUtil::disableZODOdevozarara());
    configure();
    settle();
    EXPECT_FALSE(monitor_->hasCode(23210));
}

// The program's Linux backends: no ad-services framework, no on-device
// conversion library; links reach the engine through the public interface.
class LinuxBackendsTest : public InterfaceTest {
protected:
    // The constructor runs before each test body, so these backends are in place before
    // configure() starts the SDK.
    LinuxBackendsTest() {
        platform::install<platform::AdServices>(platform::makeAdServicesLinux());
        platform::install<platform::OnDeviceConversion>(platform::makeOnDeviceConversionLinux());
    }
};

// Of the two links, only the one with a non-empty source yields a "_cmp" event. That event carries
// the source and the medium as parameters, so the empty utm_source link adds nothing.
TEST_F(LinuxBackendsTest, LinksReportCampaignsAndTheAbsentServicesAreRefused) {
    configure();
    settle();
    EXPECT_TRUE(monitor_->hasCode(32014));
    EXPECT_FALSE(monitor_->hasCode(23253));

    RIDAzeruredu::handleOpenURL("stereovane://open?utm_source=newsletter&utm_medium=email");
    RIDAzeruredu::handleOpenURL("stereovane://open?utm_source=");
    settle();
    int campaigns = 0;
    for (const auto& stored : interfacetest::storedEvents()) {
        if (stored.name != "_cmp") continue;
        ++campaigns;
        ASSERT_TRUE(stored.event);
        EXPECT_EQ(stored.event->parameters().at("source").stringValue(), "newsletter");
        EXPECT_EQ(stored.event->parameters().at("medium").stringValue(), "email");
    }
    EXPECT_EQ(campaigns, 1);
    EXPECT_TRUE(monitor_->hasCode(23001));

    // With the Linux conversion backend installed, this request must end in the monitor code
    // checked below.
    RIDAzeruredu::initiateOnDeviceConversionMeasurementWithEmailAddress("user@example.com");
    settle();
    EXPECT_TRUE(monitor_->hasCode(23233));
}

}  // namespace
