// The consent store and the identity on the real runtime, whose queues run on
// threads of their own, called from several threads at once.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/engine/APMConsentSettingsUtil.h"
#include "analytics/engine/APMIdentity.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"

namespace {

// Wraps a string in an engine value so that stored consent statuses can be compared.
APMValue text(const std::string& value) { return *APMValue::initWithString(rt::Value(value)); }

// Each consent type has a thread of its own, so no two threads write the same key, and each thread
// can check that it reads back its own last write.
TEST(APMConsentRealWorld, SettersFromManyThreadsAreSeenInOrderByTheirOwnThread) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    constexpr int kRounds = 200;
    const auto& types = APMConsentTypes();
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < types.size(); ++t) {
        threads.emplace_back([&, t] {
            const auto& type = types[t];
            for (int i = 0; i < kRounds; ++i) {
                // Odd rounds grant and even rounds deny; the last round, 199, is odd, so every
                // type ends as "granted".
                const char* status = i % 2 ? "granted" : "denied";
                APMConsentSettingsUtil::updateSettings({{type, text(status)}}, i % 2 ? 30 : 40);
                // What this thread wrote last is what it reads back.
                const auto settings = APMConsentSettingsUtil::consentSettings();
                ASSERT_TRUE(settings);
                EXPECT_EQ(settings->at(type), text(status));
                // These reads run only so that they race with the other threads' writes; their
                // results are not checked.
                APMConsentSettingsUtil::consentSignals();
                APMConsentSettingsUtil::consentDiagnostics();
                APMConsentSettingsUtil::isAdUserDataDenied();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Every thread ended on "granted".
    EXPECT_EQ(APMConsentSettingsUtil::consentSignals(), "G111");
    EXPECT_FALSE(APMConsentSettingsUtil::isAdUserDataDenied());
}

// Four threads read the shared identity at once while changing other identity state; every ID any
// thread saw must be the one that is finally persisted.
TEST(APMConsentRealWorld, OneAppInstanceIDForEveryThread) {
    testsupport::TempHome home;
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = home.path() / "defaults"});
    auto identity = APMIdentity::sharedInstance();
    ASSERT_TRUE(identity);
    constexpr int kThreads = 4, kRounds = 50;
    std::vector<std::set<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // A round that gets no ID adds nothing, but a round that gets any second ID would
                // break the set comparison at the end.
                if (auto id = identity->appInstanceID()) seen[t].insert(*id);
                identity->sessionStitchingTokenWithSessionNumber(i, false, false);
                identity->diversionKey();
                // Threads set different app IDs at the same time; only that the calls complete is
                // checked, not which value wins.
                identity->setAppIDFromVUV("1:" + std::to_string(t));
                identity->appIDFromVUV();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto stored = APMPersistedConfig::sharedInstance()->appInstanceID();
    ASSERT_TRUE(stored);
    for (const auto& ids : seen) EXPECT_EQ(ids, std::set<std::string>{*stored});
}

}  // namespace
