/*
 * Checks the shared dummy display definitions and the Dummy virtual display built from them. The
 * definition tests need no fixture: they compare each definition's multipliers, product ID,
 * physical size and mode list with fixed numbers, and show that definitions which cannot be
 * expressed yield no modes. The DummyTest cases run on DisplayTest's simulated server and factory:
 * connect hands a descriptor and settings to the factory and adds a display to the server,
 * disconnect removes it, and the log lines are matched word for word. Failures in the factory and
 * unusable definitions must leave the dummy disconnected with no display ID.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "display/Dummy.h"
#include "display/DummyDefinition.h"
#include "DisplayFixture.h"

namespace {

using displaytest::DisplayTest;

TEST(DummyDefinitionTest, SharedDefinitionsHaveTheirBoundsIdsAndSizes) {
    // One row per shared definition, holding the numbers it must produce.
    struct Row {
        const DummyDefinition& d;
        std::int64_t min, max;
        std::uint32_t productID;
        std::uint32_t maxWide, maxHigh;
        double mmWide, mmHigh;
        const char* name;
    };
    const Row rows[] = {
        {DummyDefinition::standard16x9(), 4, 25, 0x0F08, 8000, 4500, 531.31, 298.86, "Dummy 16:9"},
        {DummyDefinition::wide32x9(), 4, 12, 0x1F08, 7680, 2160, 586.83, 165.05, "Dummy 32:9"},
        {DummyDefinition::ultraWide64x27(), 3, 12, 0x3F1A, 7680, 3240, 561.66, 236.95, "Dummy 21.3:9"},
        {DummyDefinition::portrait9x16(), 4, 25, 0x080F, 4500, 8000, 298.86, 531.31, "Dummy 9:16"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.d.description);
        EXPECT_EQ(r.d.minMultiplier, r.min);
        EXPECT_EQ(r.d.maxMultiplier, r.max);
        // Every shared definition has no separator after it and offers 60 Hz only.
        EXPECT_FALSE(r.d.addSeparatorAfter);
        EXPECT_EQ(r.d.refreshRates, std::vector<double>{60});
        // The product ID is derived from the definition, so the 16:9 and 9:16 rows have their two
        // bytes swapped.
        EXPECT_EQ(Dummy::productID(r.d), r.productID);
        const auto [w, h] = Dummy::sizeInMillimeters(r.d);
        EXPECT_NEAR(w, r.mmWide, 0.01);
        EXPECT_NEAR(h, r.mmHigh, 0.01);
        // The diagonal is 24 inches whatever the shape.
        EXPECT_NEAR(std::hypot(w, h), 609.6, 1e-9);
        // The serial number does not affect the name, so 1 is enough here.
        Dummy dummy(r.d, 1);
        EXPECT_EQ(dummy.name(), r.name);
        const auto modes = Dummy::modes(r.d);
        ASSERT_FALSE(modes.empty());
        // The largest mode equals the definition's maximum pixel size, for 16:9 8000 x 4500.
        EXPECT_EQ(modes.back().width, r.maxWide);
        EXPECT_EQ(modes.back().height, r.maxHigh);
        // The smallest mode's shorter side is at least 720 pixels.
        EXPECT_GE(std::min(modes.front().width, modes.front().height), 720u);
    }
}

TEST(DummyDefinitionTest, ModesRunFromSmallestToLargestAtOneHundredTwentyHertz) {
    const auto modes = Dummy::modes(DummyDefinition::standard16x9());
    // 22 modes is 25 - 4 + 1, one for each multiplier of the 16:9 definition.
    ASSERT_EQ(modes.size(), 22u);
    for (std::size_t i = 0; i < modes.size(); ++i) {
        // Each step adds 320 x 180, so the first mode is 1280 x 720 and the last, i = 21, is 1280
        // + 6720 = 8000 by 720 + 3780 = 4500.
        EXPECT_EQ(modes[i].width, 1280u + 320u * i);
        EXPECT_EQ(modes[i].height, 720u + 180u * i);
        // The modes run at 120 Hz although the definition lists 60 Hz.
        EXPECT_EQ(modes[i].refreshRate, 120.0);
    }
    const auto ultra = Dummy::modes(DummyDefinition::ultraWide64x27());
    // 12 - 3 + 1 = 10 modes, from 1920 x 810 up to 7680 x 3240.
    ASSERT_EQ(ultra.size(), 10u);
    EXPECT_EQ(ultra.front().width, 1920u);
    EXPECT_EQ(ultra.front().height, 810u);
    EXPECT_EQ(ultra.back().width, 7680u);
    EXPECT_EQ(ultra.back().height, 3240u);
}

TEST(DummyDefinitionTest, DefinitionsThatCannotBeExpressedAreUnusable) {
    EXPECT_TRUE(DummyDefinition::standard16x9().isUsable());
    // A zero side makes the aspect ratio useless.
    EXPECT_FALSE(DummyDefinition(0, 9, 20, {60}, "0:9", false).isUsable());
    // A negative multiplier is refused.
    EXPECT_FALSE(DummyDefinition(16, 9, -20, {60}, "negative", false).isUsable());
    // Half of INT64_MAX multiplied by the pixel step does not fit in 64 bits.
    EXPECT_FALSE(DummyDefinition(INT64_MAX / 2, 9, 20, {60}, "overflow", false).isUsable());
    // Larger than 8000 pixels even at the smallest multiplier.
    EXPECT_FALSE(DummyDefinition(16, 9, 1000, {60}, "too big", false).isUsable());
    // An unusable definition gives an empty mode list instead of modes of an impossible size.
    EXPECT_TRUE(Dummy::modes(DummyDefinition(16, 9, 1000, {60}, "too big", false)).empty());
}

// The fixture supplies the simulated server, the recording factory and the log checks used below.
class DummyTest : public DisplayTest {};

TEST_F(DummyTest, ConnectCreatesTheDisplayAndDisconnectRemovesIt) {
    Dummy dummy(DummyDefinition::standard16x9(), 844050002);
    ASSERT_TRUE(dummy.connect(false));

    EXPECT_TRUE(dummy.isConnected);
    ASSERT_NE(dummy.virtualDisplay, nullptr);
    const auto id = dummy.displayIdentifier;
    ASSERT_NE(id, 0u);
    // The server holds only the one display the dummy created.
    EXPECT_EQ(server->displayIDs(), std::vector<platform::DisplayID>{id});
    ASSERT_EQ(factory->descriptors.size(), 1u);
    const auto& descriptor = factory->descriptors[0];
    EXPECT_EQ(descriptor.name, "Dummy 16:9");
    EXPECT_EQ(descriptor.serialNum, 844050002u);
    // The vendor ID is fixed for every dummy, while the product ID comes from the definition.
    EXPECT_EQ(descriptor.vendorID, 0xF0F0u);
    EXPECT_EQ(descriptor.productID, 0x0F08u);
    EXPECT_EQ(descriptor.maxPixelsWide, 8000u);
    EXPECT_EQ(descriptor.maxPixelsHigh, 4500u);
    // whitePoint and bluePrimary show fixed colour values in the descriptor.
    EXPECT_EQ(descriptor.whitePoint, (platform::DisplayPoint{0.95, 1.0}));
    EXPECT_EQ(descriptor.bluePrimary, (platform::DisplayPoint{0.157, 0.084}));
    ASSERT_EQ(factory->appliedSettings.size(), 1u);
    EXPECT_TRUE(factory->appliedSettings[0].hiDPI);
    // Settings go out with hiDPI on and all 22 modes of the 16:9 definition.
    EXPECT_EQ(factory->appliedSettings[0].modes.size(), 22u);
    // The log line carries the new display ID, so it can be matched only after the connection
    // succeeds.
    EXPECT_TRUE(logged("- Settings are successfully applied. Dummy Display ID is " + std::to_string(id)));
    EXPECT_TRUE(logged("Display Dummy 16:9 successfully connected"));

    dummy.disconnect(false);
    EXPECT_FALSE(dummy.isConnected);
    EXPECT_EQ(dummy.virtualDisplay, nullptr);
    // disconnect keeps the old identifier, unlike a failed connect, which leaves it at 0.
    EXPECT_EQ(dummy.displayIdentifier, id);
    EXPECT_TRUE(server->displayIDs().empty());
    EXPECT_TRUE(logged("Disconnected virtual display: Dummy 16:9"));
}

TEST_F(DummyTest, ConnectingAConnectedDummyCyclesIt) {
    Dummy dummy(DummyDefinition::wide32x9(), 844050007);
    ASSERT_TRUE(dummy.connect(false));
    const auto first = dummy.displayIdentifier;

    // Connecting again tears the display down and creates a new one with a different ID.
    ASSERT_TRUE(dummy.connect(false));

    EXPECT_NE(dummy.displayIdentifier, first);
    EXPECT_EQ(server->displayIDs(), std::vector<platform::DisplayID>{dummy.displayIdentifier});
    EXPECT_TRUE(logged("Attempted to connect the already connected display Dummy 32:9. Interpreting as connect cycle. "));
    // Both spellings, with and without the trailing space, are expected in the log.
    EXPECT_TRUE(logged("Attempted to connect the already connected display Dummy 32:9. Interpreting as connect cycle."));
}

TEST_F(DummyTest, AfterSleepConnectActsOnlyOnASleepDisconnectedDummy) {
    Dummy dummy(DummyDefinition::standard16x9(), 1);
    ASSERT_TRUE(dummy.connect(false));
    dummy.disconnect(false);
    // connect(true) only reconnects a dummy that disconnect(true) put to sleep; after a plain
    // disconnect it returns false and nothing new reaches the factory.
    EXPECT_FALSE(dummy.connect(true));
    EXPECT_FALSE(dummy.isConnected);
    EXPECT_EQ(factory->descriptors.size(), 1u);

    ASSERT_TRUE(dummy.connect(false));
    dummy.disconnect(true);
    EXPECT_TRUE(dummy.isSleepDisconnected);
    // After disconnect(true) the same call reconnects the dummy and clears the sleep flag.
    EXPECT_TRUE(dummy.connect(true));
    EXPECT_TRUE(dummy.isConnected);
    EXPECT_FALSE(dummy.isSleepDisconnected);
}

TEST_F(DummyTest, PlatformFailuresLeaveTheDummyDisconnected) {
    struct Case {
        const char* what;
        bool failCreate;
        bool failApply;
    };
    // The first case fails display creation and the second fails applying settings; both must end
    // the same way.
    for (const auto& c : {Case{"display creation", true, false}, Case{"settings", false, true}}) {
        SCOPED_TRACE(c.what);
        factory->failCreate = c.failCreate;
        factory->failApplySettings = c.failApply;
        Dummy dummy(DummyDefinition::standard16x9(), 5);
        EXPECT_FALSE(dummy.connect(false));
        EXPECT_FALSE(dummy.isConnected);
        EXPECT_EQ(dummy.virtualDisplay, nullptr);
        // The ID stays 0 because no display was ever kept.
        EXPECT_EQ(dummy.displayIdentifier, 0u);
        EXPECT_TRUE(server->displayIDs().empty());
        // The expected text has two spaces before the name, exactly as logged.
        EXPECT_TRUE(logged("Failed to connect display  Dummy 16:9"));
    }
}

TEST_F(DummyTest, UnusableDefinitionIsNeverHandedToThePlatform) {
    // The definition has 1000 as its third argument, which makes it unusable, so connect fails
    // before anything reaches the factory; the name is "Dummy" plus the description.
    Dummy dummy(DummyDefinition(16, 9, 1000, {60}, "Huge", false), 9);
    EXPECT_FALSE(dummy.connect(false));
    EXPECT_TRUE(factory->descriptors.empty());
    EXPECT_TRUE(logged("Failed to connect display  Dummy Huge"));
}

}  // namespace
