/*
 * Checks the shared preferences object against the runtime's standard user defaults. It covers the
 * values reported on an empty store, how stored raw option and mode numbers are read back into
 * enums, and that each setter writes its key through to the defaults. The fixture exposes those
 * defaults through defaults(). The load test builds a new virtual runtime and world for each case
 * before calling QXPreferences::shared(), so each instance reads what was stored just before it.
 */
#include <gtest/gtest.h>

#include "services/QXPreferences.h"
#include "support/TestWorld.h"

namespace {

using testsupport::WorldTest;

class QXPreferencesTest : public WorldTest {
protected:
    // The setters are checked by reading their keys straight back from this store.
    rt::UserDefaults& defaults() { return runtime().standardUserDefaults(); }
};

TEST_F(QXPreferencesTest, FreshDefaults) {
    auto p = QXPreferences::shared();
    EXPECT_TRUE(p->isExtendMode());
    EXPECT_FALSE(p->autoTurnOffMainDisplay());
    EXPECT_EQ(p->ai3DOption(), AI3DOption::stardard);
    EXPECT_EQ(p->ai3DMode(), AI3DMode::movie);
    EXPECT_TRUE(p->isLargeFontMode());
    EXPECT_TRUE(p->isShowRealtimeDepth());
    EXPECT_FALSE(p->isFullScreen);
    EXPECT_TRUE(p->is30fpsOrLower);
    EXPECT_TRUE(p->canStart);
    EXPECT_EQ(p->lastAlertedOTAVersion(), "");
}

TEST_F(QXPreferencesTest, StoredValuesLoadByTheseRules) {
    struct Case {
        rt::Value option, mode;
        AI3DOption expectedOption;
        AI3DMode expectedMode;
    };
    // Option 0 and 2 load as soft and enhanced, and mode 1 and 0 as game and movie. Numbers out of
    // range, such as 3, 5 or -1, fall back to stardard and movie, as do string values.
    const Case cases[] = {
        {0, 1, AI3DOption::soft, AI3DMode::game},
        {2, 0, AI3DOption::enhanced, AI3DMode::movie},
        {3, 5, AI3DOption::stardard, AI3DMode::movie},
        {-1, -1, AI3DOption::stardard, AI3DMode::movie},
        {"2", "1", AI3DOption::stardard, AI3DMode::movie},  // wrong type reads as absent
    };
    for (const auto& c : cases) {
        // A new runtime and world per case, with every key set before shared() is called, so the
        // preferences read this store's values.
        auto fresh = rt::Runtime::createVirtual();
        testsupport::TestWorld freshWorld;
        fresh->standardUserDefaults().set("ai3DOptionRaw", c.option);
        fresh->standardUserDefaults().set("ai3DModeRaw", c.mode);
        // Stored false against the fresh default of true shows that plain booleans load in the
        // same pass as the raw numbers.
        fresh->standardUserDefaults().set("isExtendMode", false);
        auto p = QXPreferences::shared();
        EXPECT_EQ(p->ai3DOption(), c.expectedOption) << c.option.toJSON();
        EXPECT_EQ(p->ai3DMode(), c.expectedMode) << c.mode.toJSON();
        EXPECT_FALSE(p->isExtendMode());
        // Loading never rewrites what was stored.
        EXPECT_EQ(*fresh->standardUserDefaults().object("ai3DOptionRaw"), c.option);
    }
}

TEST_F(QXPreferencesTest, AssigningWritesThroughAndTheOptionSetsTheShiftFactor) {
    auto p = QXPreferences::shared();
    // Each option must both store its raw number and set the global stereoShiftFactor(), and both
    // are checked right after each assignment.
    const std::pair<AI3DOption, double> factors[] = {
        {AI3DOption::enhanced, 0.014}, {AI3DOption::soft, 0.007}, {AI3DOption::stardard, 0.009}};
    for (auto [option, factor] : factors) {
        p->setAi3DOption(option);
        EXPECT_DOUBLE_EQ(stereoShiftFactor(), factor);
        EXPECT_EQ(defaults().integer("ai3DOptionRaw"), static_cast<int>(option));
    }
    p->setAi3DMode(AI3DMode::game);
    p->setIsExtendMode(false);
    p->setAutoTurnOffMainDisplay(true);
    p->setIsShowRealtimeDepth(false);
    // Mode game is stored as 1, which matches the load table above. The depth flag is kept under
    // the prefixed key qx_isShowRealtimeDepth.
    EXPECT_EQ(defaults().integer("ai3DModeRaw"), 1);
    EXPECT_EQ(defaults().boolean("isExtendMode"), false);
    EXPECT_EQ(defaults().boolean("autoTurnOffMainDisplay"), true);
    EXPECT_EQ(defaults().boolean("qx_isShowRealtimeDepth"), false);
}

}  // namespace
