/*
 * Checks the eight virtual-display layouts (QXDummyGroup types) for their identity, slots, serial
 * numbers, frames, resolutions and connection handling. setUpDesk writes the extend-mode
 * preference, adds an optional physical display and then the glasses, and configures the displays.
 * build turns a tag into a layout, so each test is driven by a table of rows or frames. The
 * geometry test gives every scenario a fresh runtime and display server, then builds each layout
 * after the desk exists and reads one slot through the layout's own accessor. The last test checks
 * that connectAll and disconnectAll reach the display server and that a copied layout shares its
 * slots.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "display/DisplayManager.h"
#include "display/QXDummyGroups.h"
#include "DisplayFixture.h"
#include "services/QXPreferences.h"

namespace {

using displaytest::DisplayTest;

class QXDummyGroupsTest : public DisplayTest {
protected:
    // none leaves the glasses as the only display; the other two add one physical display of the
    // named size before the glasses.
    enum class Desk { none, builtIn1512, external2560 };

    // The preference is written before configureDisplays runs, and the glasses are always added
    // after the physical display, so with a physical display the glasses are the second display
    // added.
    void setUpDesk(Desk desk, bool extendMode) {
        QXPreferences::shared()->setIsExtendMode(extendMode);
        if (desk == Desk::builtIn1512) addBuiltIn(1512, 982);
        if (desk == Desk::external2560) addMonitor("Studio Display", 2560, 1440);
        addGlasses();
        configureDisplays();
    }

    // Tags 1 to 7 each map to one type; any other tag, 8 in the tables, gives UltraWideDummy219,
    // so a mistyped tag yields that layout rather than a failure.
    static std::shared_ptr<QXDummyGroup> build(std::uint8_t tag) {
        switch (tag) {
            case 1: return std::make_shared<HorizonThreeDummys>();
            case 2: return std::make_shared<VerticalThreeDummys>();
            case 3: return std::make_shared<CrossFiveDummys>();
            case 4: return std::make_shared<UltraWideDummy>();
            case 5: return std::make_shared<HorizonOneDummys>();
            case 6: return std::make_shared<HorizonTwoDummys>();
            case 7: return std::make_shared<HorizonPortraitDummys>();
            default: return std::make_shared<UltraWideDummy219>();
        }
    }
};

TEST_F(QXDummyGroupsTest, EveryLayoutHasItsIdentitySlotsAndSerials) {
    // One expected layout; serials lists the slots in definedDummys order, so it checks both the
    // count of slots and where the empty one sits.
    struct Row {
        std::uint8_t tag;
        const char* name;
        std::vector<std::uint32_t> serials;  // 0: the empty slot
        platform::DisplayPoint mirrorOrigin;
        bool hasEmptySlot;
    };
    // The two ultra-wide rows have a single filled slot, no empty slot and the mirror origin
    // {10000, -1080}; every other row has origin {0, 0} and exactly one 0 among its serials, and
    // for Horizon one that 0 is its only slot.
    const Row rows[] = {
        {1, "Horizon three", {844050002, 0, 844050003}, {0, 0}, true},
        {2, "Vertical three", {844050005, 0, 844050006}, {0, 0}, true},
        {3, "Cross five", {844050008, 844050009, 0, 844050010, 844050011}, {0, 0}, true},
        {4, "Ultra-Wide layout", {844050007}, {10000, -1080}, false},
        {5, "Horizon one", {0}, {0, 0}, true},
        {6, "Horizon two", {0, 844050013}, {0, 0}, true},
        {7, "Horizon Portrait", {844050014, 0, 844050015}, {0, 0}, true},
        {8, "Ultra-Wide 21.3:9 layout", {844050012}, {10000, -1080}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto group = build(r.tag);
        EXPECT_EQ(group->groupInfo().tag, r.tag);
        EXPECT_EQ(group->groupInfo().name, r.name);
        // No layout carries a detail text.
        EXPECT_EQ(group->groupInfo().detail, "");
        EXPECT_EQ(group->mirrorOrigin(), r.mirrorOrigin);
        EXPECT_EQ(group->hasEmptySlot(), r.hasEmptySlot);
        std::vector<std::uint32_t> serials;
        // An empty slot comes back as a null entry and is recorded as serial 0; every filled slot
        // must start disconnected with HiDPI on in both its preferred and its large-mode
        // resolution.
        for (const auto& slot : group->definedDummys()) {
            serials.push_back(slot ? slot->dummy->serialNum : 0);
            if (slot) {
                EXPECT_FALSE(slot->dummy->isConnected);
                EXPECT_TRUE(slot->preferredResolution.hiDPI);
                EXPECT_TRUE(slot->largeModeResolution.hiDPI);
            }
        }
        EXPECT_EQ(serials, r.serials);
    }
}

// Where each virtual display goes, on three desks in both modes. W and H are
// 1920 x 1080 in the extended mode or without a physical display, else the
// physical display's size; the cross and the vertical layout always measure
// the physical display when there is one.
TEST_F(QXDummyGroupsTest, GeometryFollowsThePhysicalDisplayAndTheMode) {
    // A frame names a layout by tag and one of its slots by the accessor's name, with the
    // rectangle that slot must have.
    struct Frame {
        std::uint8_t tag;
        const char* field;
        double x, y, w, h;
    };
    struct Scenario {
        const char* what;
        Desk desk;
        bool extend;
        std::vector<Frame> frames;
    };
    // Frames that come out the same on every desk and in both modes; they are appended to each
    // scenario's own list.
    const std::vector<Frame> common = {
        {4, "center", 0, 0, 3840, 1080}, {8, "center", 0, 0, 2560, 1080}, {3, "lower", 0, 800, 1920, 1080},
        {7, "left", -1080, -300, 1080, 1920},
    };
    // Worked example: mirrored on the 2560 x 1440 monitor, W = 2560 and H = 1440, so the right
    // slot of layout 1 starts at x 2560 and at y 360, which is 1440 − 1080; on the 1512 x 982
    // display the same rule gives x 1512 and y −98. Extended, the horizontal layouts sit at y 0
    // with x ±1920.
    const std::vector<Scenario> scenarios = {
        {"extended beside a 1512 x 982 built-in display", Desk::builtIn1512, true,
         {{1, "left", -1920, 0, 1920, 1080},
          {1, "right", 1920, 0, 1920, 1080},
          {2, "upper", 0, -982, 1920, 1080},
          {2, "lower", 0, 982, 1920, 1080},
          {3, "left", -1920, 98, 1920, 1080},
          {3, "right", 1512, 0, 1920, 1080},
          {3, "upper", -408, -982, 1920, 1080},
          {6, "right", 1920, 0, 1920, 1080},
          {7, "right", 1920, -300, 1080, 1920}}},
        {"mirrored on a 1512 x 982 built-in display", Desk::builtIn1512, false,
         {{1, "left", -1920, -98, 1920, 1080},
          {1, "right", 1512, -98, 1920, 1080},
          {2, "upper", 0, -982, 1920, 1080},
          {3, "left", -1920, 98, 1920, 1080},
          {3, "right", 1512, 0, 1920, 1080},
          {3, "upper", -408, -982, 1920, 1080},
          {6, "right", 1512, -98, 1920, 1080},
          {7, "right", 1512, -300, 1080, 1920}}},
        {"no physical display", Desk::none, false,
         {{1, "left", -1920, 0, 1920, 1080},
          {1, "right", 1920, 0, 1920, 1080},
          {2, "upper", 0, -1080, 1920, 1080},
          {2, "lower", 0, 1080, 1920, 1080},
          {3, "left", -1920, 98, 1920, 1080},
          {3, "right", 1512, 0, 1920, 1080},
          {3, "upper", -408, -982, 1920, 1080},
          {6, "right", 1920, 0, 1920, 1080}}},
        {"mirrored on a 2560 x 1440 monitor", Desk::external2560, false,
         {{1, "left", -1920, 360, 1920, 1080},
          {1, "right", 2560, 360, 1920, 1080},
          {2, "upper", 0, -1440, 1920, 1080},
          {2, "lower", 0, 1440, 1920, 1080},
          {3, "left", -1920, -360, 1920, 1080},
          {3, "right", 2560, 0, 1920, 1080},
          {3, "upper", 640, -1440, 1920, 1080},
          {6, "right", 2560, 360, 1920, 1080},
          {7, "right", 2560, -300, 1080, 1920}}},
        {"extended beside a 2560 x 1440 monitor", Desk::external2560, true,
         {{1, "left", -1920, 0, 1920, 1080},
          {1, "right", 1920, 0, 1920, 1080},
          {2, "upper", 0, -1440, 1920, 1080},
          {3, "upper", 640, -1440, 1920, 1080},
          {7, "right", 1920, -300, 1080, 1920}}},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.what);
        // Each scenario starts from a new runtime and a new simulated display server, and
        // reinstalls the fixture's services, so displays added by the previous scenario do not
        // carry over; the desk is set up only after the fresh server is installed.
        restartRuntime();
        server = std::make_shared<platform::DisplayServerSim>();
        platform::install<platform::SystemInfo>(systemInfo);
        platform::install<platform::SystemLog>(systemLog);
        platform::install<platform::CrashReporter>(crashReporter);
        platform::install<platform::DisplayServer>(server);
        setUpDesk(s.desk, s.extend);
        auto frames = s.frames;
        frames.insert(frames.end(), common.begin(), common.end());
        for (const auto& f : frames) {
            SCOPED_TRACE(std::to_string(f.tag) + " " + f.field);
            auto group = build(f.tag);
            const QXDefinedDummy* found = nullptr;
            // The layout is reached through the shared base and then cast to the type its tag
            // names; tag 5 has no branch, and no frame row uses it, since its only slot is empty.
            auto* base = dynamic_cast<QXDummyGroupBase*>(group.get());
            ASSERT_NE(base, nullptr);
            // Fields by name through the typed accessors.
            if (f.tag == 1) found = std::strcmp(f.field, "left") == 0 ? &static_cast<HorizonThreeDummys&>(*base).left()
                                                                      : &static_cast<HorizonThreeDummys&>(*base).right();
            if (f.tag == 2) found = std::strcmp(f.field, "upper") == 0 ? &static_cast<VerticalThreeDummys&>(*base).upper()
                                                                       : &static_cast<VerticalThreeDummys&>(*base).lower();
            if (f.tag == 3) {
                auto& g = static_cast<CrossFiveDummys&>(*base);
                found = std::strcmp(f.field, "left") == 0    ? &g.left()
                        : std::strcmp(f.field, "right") == 0 ? &g.right()
                        : std::strcmp(f.field, "upper") == 0 ? &g.upper()
                                                             : &g.lower();
            }
            if (f.tag == 4) found = &static_cast<UltraWideDummy&>(*base).center();
            if (f.tag == 6) found = &static_cast<HorizonTwoDummys&>(*base).right();
            if (f.tag == 7) found = std::strcmp(f.field, "left") == 0 ? &static_cast<HorizonPortraitDummys&>(*base).left()
                                                                      : &static_cast<HorizonPortraitDummys&>(*base).right();
            if (f.tag == 8) found = &static_cast<UltraWideDummy219&>(*base).center();
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->frame, (platform::DisplayRect{f.x, f.y, f.w, f.h}));
            // The preferred resolution always equals the slot's frame size, in whole points, with
            // HiDPI on.
            EXPECT_EQ(found->preferredResolution, (QXDummyResolution{int(f.w), int(f.h), true}));
        }
    }
}

// Large-font modes scale landscape slots to 1600 x 900 (3200 x 900 for the ultra-wide), swap them
// to 900 x 1600 for the portrait slot, and only the 21.3:9 layout is re-checked after the machine
// name changes.
TEST_F(QXDummyGroupsTest, LargeFontResolutionsDependOnTheMachineForTheUltraWide) {
    setUpDesk(Desk::builtIn1512, true);
    EXPECT_EQ(HorizonThreeDummys().left().largeModeResolution, (QXDummyResolution{1600, 900, true}));
    EXPECT_EQ(UltraWideDummy().center().largeModeResolution, (QXDummyResolution{3200, 900, true}));
    EXPECT_EQ(HorizonPortraitDummys().right().largeModeResolution, (QXDummyResolution{900, 1600, true}));
    EXPECT_EQ(UltraWideDummy219().center().largeModeResolution, (QXDummyResolution{2240, 945, true}));
    // The layout built after this line sees the new name, so the name is read when a layout is
    // built or asked, not once for the process.
    systemInfo->machineName = "x86_64";
    EXPECT_EQ(UltraWideDummy219().center().largeModeResolution, (QXDummyResolution{1920, 810, true}));
}

TEST_F(QXDummyGroupsTest, ConnectAllAndDisconnectAllActOnEveryVirtualDisplay) {
    // Horizon one has only its empty slot, so connecting and disconnecting it leaves no descriptor
    // with the factory.
    HorizonOneDummys one;
    one.connectAll();
    one.disconnectAll();
    EXPECT_TRUE(factory->descriptors.empty());

    CrossFiveDummys cross;
    // The cross has four filled slots around its empty centre, so four displays reach the server.
    cross.connectAll();
    EXPECT_EQ(server->displayIDs().size(), 4u);
    for (const auto& slot : cross.definedDummys()) {
        if (slot) {
            EXPECT_TRUE(slot->dummy->isConnected);
        }
    }
    // A copy shares the virtual displays.
    CrossFiveDummys copy = cross;
    // Disconnecting through the copy empties the server and marks the original's slots
    // disconnected too, since both refer to the same slot objects.
    copy.disconnectAll();
    EXPECT_TRUE(server->displayIDs().empty());
    EXPECT_FALSE(cross.left().dummy->isConnected);
}

}  // namespace
