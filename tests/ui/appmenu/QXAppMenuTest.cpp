// The status menu on the simulated glasses, displays and pipeline, offscreen
// on the virtual clock: its entries as built from the settings, and what
// each entry does to the glasses (the HID reports they understood), the
// layout, the conversion and the application.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>

#include "capture/QXPipeLineManager.h"
#include "display/BuiltInDisplayBrightness.h"
#include "display/QXDumyLayoutManager.h"
#include "hotkeys/GlobalShortcutUtil.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "services/Dialogs.h"
#include "ui/screens/ScreensFixture.h"
#include "services/QXPreferences.h"
#include "ui/appmenu/QXAppMenu.h"
#include "ui/appmenu/StatusItemWindow.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/MenuElement.h"

namespace {

using ui::MenuElement;

// Row indexes of the top-level entries.
enum Row { kMirrored = 1, kExtended = 2, kMode = 4, kDepth = 5, kControls = 6, kFAQ = 7, kExit = 9 };

class QXAppMenuTest : public screenstest::ScreensTest {
protected:
    QXAppMenuTest() {
        platform::install<platform::Backlight>(backlight);
        // The hot-key texts of the entries come from the shortcuts, which
        // register with the keyboard's hot-key service.
        platform::install<platform::HotKeyService>(std::make_shared<platform::HotKeyServiceSim>());
        plugInGlasses();
        drain();
        advance(1.0);  // the glasses' info has arrived
    }
    // The menu goes first; a pipeline left running stops and what its
    // going queued runs.
    void TearDown() override {
        menu.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QXPipeLineManager::shared()->tearDown();
        advance(0.5);
    }

    // The pipeline runs: the glasses in 3D, the layout connected, a frame player.
    void runPipeline() {
        QXHIDManager::shared()->setDisplayMode3D();
        advance(0.5);
        QXPipeLineManager::shared()->connect();
        advance(QXDumyLayoutManager::kArrangeDelay + 0.1);
        ASSERT_NE(QXPipeLineManager::shared()->depthVideoPlayer, nullptr);
    }

    void open() {
        if (!menu) menu = makeStatusItemMenu(platform::use<platform::Pointer>(), platform::use<Dialogs>(),
                                             platform::find<AppShell>());
        ASSERT_FALSE(menu->popover->isShown());
        menu->onStatusItemClick();
        ASSERT_TRUE(menu->popover->isShown());
    }
    ui::ContentViewController& content() { return *menu->popover->contentViewController(); }
    MenuElement* row(int index) { return dynamic_cast<MenuElement*>(content().menuElements.at(std::size_t(index)).data()); }
    // Opens the row's submenu as the pointer resting on it does, and
    // returns the submenu's row.
    MenuElement* subRow(int index, int subIndex) {
        MenuElement* top = row(index);
        top->openSubMenu();
        auto& inner = *top->popover->contentViewController();
        return dynamic_cast<MenuElement*>(inner.menuElements.at(std::size_t(subIndex)).data());
    }
    // A click on a row of a just-opened menu, as the user makes it.
    void click(MenuElement* element) {
        element->performClick();
        drain();
    }
    std::size_t commandsOf(QXHIDMsgType type) const {
        const auto& commands = glasses->commands();
        return std::size_t(std::count(commands.begin(), commands.end(), rawValue(type)));
    }

    std::shared_ptr<platform::BacklightSim> backlight = std::make_shared<platform::BacklightSim>();
    std::shared_ptr<QXAppMenu> menu;
};

TEST_F(QXAppMenuTest, TenEntriesInOrderWithTheirChecksSubmenusAndHotKeyTexts) {
    HotKeys::setShortcut(std::nullopt, GlobalShortcutUtil::increaseVolume());
    open();
    const auto& items = menu->myMenu->items();
    ASSERT_EQ(items.size(), 10u);
    const std::vector<QString> titles{"", "Mirrored", "Extended", "", "Stereovane Mode", "Depth Level",
                                      "XR Glasses Controls", "FAQ", "", "Exit"};
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].title, titles[i]) << i;
        EXPECT_EQ(items[i].isSeparator, titles[i].isEmpty()) << i;
        EXPECT_TRUE(items[i].isEnabled) << i;
        EXPECT_FALSE(items[i].autoCloseOnClicked) << i;
        EXPECT_EQ(bool(items[i].subMenu), i >= 4 && i <= 6) << i;
        EXPECT_EQ(bool(items[i].disclosure), i >= 4 && i <= 6) << i;
    }
    // Extended is the default.
    EXPECT_FALSE(items[kMirrored].isSelected);
    EXPECT_TRUE(items[kExtended].isSelected);
    EXPECT_EQ(content().menuElements.size(), 10u);
    EXPECT_EQ(content().titleLabel()->stringValue(), "Stereovane");
    EXPECT_EQ(menu->myMenu->selectedId, std::nullopt);

    const auto& controls = items[kControls].subMenu->items();
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(controls[0].title, "Decrease Brightness");
    EXPECT_EQ(controls[0].hotKey, QString::fromStdString(HotKeys::getShortcut(GlobalShortcutUtil::decreaseBrightness())->description()));
    EXPECT_FALSE(controls[0].hotKey->isEmpty());
    EXPECT_EQ(controls[3].title, "Increase Volume");
    EXPECT_EQ(controls[3].hotKey, QString("")) << "no stored shortcut";
    for (const auto& entry : controls) EXPECT_FALSE(entry.autoCloseOnClicked);
    for (int sub : {kMode, kDepth}) {
        for (const auto& entry : items[std::size_t(sub)].subMenu->items()) {
            EXPECT_EQ(entry.hotKey, QString(""));
            EXPECT_TRUE(entry.autoCloseOnClicked);
            EXPECT_FALSE(entry.image);
        }
    }
    const auto& modes = items[kMode].subMenu->items();
    EXPECT_TRUE(modes[0].isSelected);  // movie
    EXPECT_FALSE(modes[1].isSelected);
    const auto& depths = items[kDepth].subMenu->items();
    ASSERT_EQ(depths.size(), 3u);
    EXPECT_EQ(depths[1].title, "Standard");
    EXPECT_TRUE(depths[1].isSelected);

    // The panel hangs 10 below the status item's button.
    auto* item = dynamic_cast<ui::StatusItemWindow*>(menu->statusItem.get());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    const QRect button(item->window()->mapToGlobal(QPoint(0, 0)), item->window()->size());
    EXPECT_EQ(menu->popover->geometry().top(), button.bottom() + 1 + QXAppMenu::kPopoverDrop);

    // A second click closes the popover and builds nothing.
    const QUuid first = items[kFAQ].id();
    menu->onStatusItemClick();
    EXPECT_FALSE(menu->popover->isShown());
    EXPECT_EQ(menu->myMenu->items()[kFAQ].id(), first);
    const auto debug = logged(platform::LogType::Debug);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "onStatusItemClick"), 2);
}

TEST_F(QXAppMenuTest, MirroredAndExtendedSwitchTheLayoutOnlyWhenTheyChangeIt) {
    runPipeline();
    auto preferences = QXPreferences::shared();
    open();
    // Already extended: nothing happens and the popover stays.
    click(row(kExtended));
    EXPECT_TRUE(menu->popover->isShown());
    EXPECT_FALSE(wasLogged(platform::LogType::Info, "reFreshAllLayout()"));

    click(row(kMirrored));
    EXPECT_FALSE(preferences->isExtendMode());
    EXPECT_EQ(runtime().standardUserDefaults().boolean("isExtendMode"), std::optional<bool>(false));
    EXPECT_TRUE(wasLogged(platform::LogType::Info, "reFreshAllLayout()"));
    EXPECT_TRUE(wasLogged(platform::LogType::Info, "AppMenu: mirror mode clicked"));
    EXPECT_FALSE(menu->popover->isShown());
    advance(QXDumyLayoutManager::kArrangeDelay + 0.1);
    EXPECT_NE(QXPipeLineManager::shared()->depthVideoPlayer, nullptr) << "the layout is connected again";

    // Reopened, the check mark is on "Mirrored" only; a second "Mirrored" does nothing.
    open();
    EXPECT_TRUE(menu->myMenu->items()[kMirrored].isSelected);
    EXPECT_FALSE(menu->myMenu->items()[kExtended].isSelected);
    click(row(kMirrored));
    EXPECT_TRUE(menu->popover->isShown());
    menu->closePopoverIfShown();
}

TEST_F(QXAppMenuTest, ExtendedRestoresTheBuiltInDisplayDimmedForMirroring) {
    auto preferences = QXPreferences::shared();
    // The layout's reconnection is not what this test watches: no capture
    // starts, so no frames are converted while the clock runs.
    capture->failShareableContent(1000);
    // Back to extended with the built-in display dimmed automatically: its
    // brightness comes back at once on Apple silicon, 6 s later on Intel.
    for (const std::string machine : {"arm64", "x86_64"}) {
        SCOPED_TRACE(machine);
        systemInfo->machineName = machine;
        preferences->setIsExtendMode(false);
        preferences->setAutoTurnOffMainDisplay(true);
        setLastBrightness(0.7f);
        backlight->values[builtInID] = 0.0f;
        open();
        click(row(kExtended));
        EXPECT_TRUE(preferences->isExtendMode());
        EXPECT_TRUE(wasLogged(platform::LogType::Info, "AppMenu: extended mode clicked"));
        if (machine == "x86_64") {
            advance(QXAppMenu::kIntelRestoreDelay - 0.01);
            EXPECT_FLOAT_EQ(backlight->values[builtInID], 0.0f);
            advance(0.01);
        }
        EXPECT_FLOAT_EQ(backlight->values[builtInID], 0.7f);
    }
}

TEST_F(QXAppMenuTest, DepthLevelsChangeThePlayerAndTheStoredChoiceOnlyWhileAPlayerRuns) {
    auto preferences = QXPreferences::shared();
    struct Case {
        int row;
        AI3DOption option;
        const char* logText;
    };
    const Case cases[] = {{0, AI3DOption::soft, "AppMenu: set stereovane depth to soft"},
                          {2, AI3DOption::enhanced, "AppMenu: set stereovane depth to enhanced"},
                          {1, AI3DOption::stardard, "AppMenu: set stereovane depth to standard"}};

    // Without a frame player nothing changes, but the choice is logged and the popover closes.
    open();
    click(subRow(kDepth, 0));
    EXPECT_EQ(preferences->ai3DOption(), AI3DOption::stardard);
    EXPECT_TRUE(wasLogged(platform::LogType::Info, "AppMenu: set stereovane depth to soft"));
    EXPECT_FALSE(menu->popover->isShown());
    open();
    EXPECT_TRUE(menu->myMenu->items()[kDepth].subMenu->items()[1].isSelected);
    menu->closePopoverIfShown();

    runPipeline();
    auto player = QXPipeLineManager::shared()->depthVideoPlayer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logText);
        open();
        click(subRow(kDepth, c.row));
        EXPECT_EQ(player->option, c.option);
        EXPECT_EQ(preferences->ai3DOption(), c.option);
        EXPECT_EQ(runtime().standardUserDefaults().integer("ai3DOptionRaw"), std::optional<std::int64_t>(int(c.option)));
        EXPECT_FALSE(menu->popover->isShown());
        open();
        const auto& depths = menu->myMenu->items()[kDepth].subMenu->items();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(depths[std::size_t(i)].isSelected, i == c.row) << i;
        menu->closePopoverIfShown();
    }
}

TEST_F(QXAppMenuTest, ModesAreStoredWithOrWithoutAPlayer) {
    auto preferences = QXPreferences::shared();
    open();
    click(subRow(kMode, 1));
    EXPECT_EQ(preferences->ai3DMode(), AI3DMode::game);
    EXPECT_TRUE(wasLogged(platform::LogType::Info, "AppMenu: set stereovane mode to game"));
    EXPECT_FALSE(menu->popover->isShown());
    open();
    EXPECT_TRUE(menu->myMenu->items()[kMode].subMenu->items()[1].isSelected);
    click(subRow(kMode, 0));
    EXPECT_EQ(preferences->ai3DMode(), AI3DMode::movie);
    EXPECT_EQ(runtime().standardUserDefaults().integer("ai3DModeRaw"), std::optional<std::int64_t>(0));
    EXPECT_TRUE(wasLogged(platform::LogType::Info, "AppMenu: set stereovane mode to movie"));
}

TEST_F(QXAppMenuTest, LevelsStepOnTheGlassesAndStopAtZeroAndTheLastLevel) {
    auto glass = QXGlass::shared();
    const int last = QXGlass::levelCount() - 1;
    ASSERT_EQ(last, 8);
    struct Case {
        const char* name;
        int subRow;
        int* level;
        int start;
        QXHIDMsgType command;
        int expected;  // -1: nothing sent
    };
    const Case cases[] = {
        {"brightness down", 0, &glass->brightness, 5, QXHIDMsgType::setBrightness, 4},
        {"brightness up", 1, &glass->brightness, 5, QXHIDMsgType::setBrightness, 6},
        {"brightness up at the last level", 1, &glass->brightness, last, QXHIDMsgType::setBrightness, -1},
        {"brightness down at 0", 0, &glass->brightness, 0, QXHIDMsgType::setBrightness, -1},
        {"volume up to the last level", 3, &glass->volume, last - 1, QXHIDMsgType::setVolume, last},
        {"volume down to 0", 2, &glass->volume, 1, QXHIDMsgType::setVolume, 0},
        {"volume down at 0", 2, &glass->volume, 0, QXHIDMsgType::setVolume, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *c.level = c.start;
        const auto before = commandsOf(c.command);
        open();
        click(subRow(kControls, c.subRow));
        advance(0.1);
        EXPECT_FALSE(menu->popover->isShown());
        if (c.expected < 0) {
            EXPECT_EQ(commandsOf(c.command), before);
            EXPECT_EQ(*c.level, c.start);
        } else {
            EXPECT_EQ(commandsOf(c.command), before + 1);
            EXPECT_EQ(*c.level, c.expected);
            const auto& state = glasses->state();
            EXPECT_EQ(c.command == QXHIDMsgType::setBrightness ? state.brightness : state.volume, c.expected);
        }
    }
}

TEST_F(QXAppMenuTest, ExitSwitchesTheGlassesTo2DAndTerminatesHalfASecondLater) {
    QXHIDManager::shared()->setDisplayMode3D();
    advance(0.5);
    ASSERT_EQ(glasses->displayMode(), '2');
    open();
    const double pressed = uptime();
    click(row(kExit));
    EXPECT_TRUE(menu->popover->isShown()) << "the popover is not closed first";
    advance(0.1);
    EXPECT_EQ(glasses->displayMode(), '1');
    EXPECT_TRUE(shell->terminations.empty());
    advance(QXAppMenu::kQuitDelay - 0.1);
    ASSERT_EQ(shell->terminations.size(), 1u);
    EXPECT_DOUBLE_EQ(shell->terminations[0], pressed + QXAppMenu::kQuitDelay);
}

TEST_F(QXAppMenuTest, FAQOpensTheHelpPageAndLeavesThePopoverOpen) {
    open();
    click(row(kFAQ));
    ASSERT_EQ(dialogs->opened.size(), 1u);
    EXPECT_EQ(dialogs->opened[0], "https://www.quorix.com/xr_glasses/Stereovane_mac");
    EXPECT_TRUE(menu->popover->isShown());
    // The submenu rows' own action only closes the popover.
    click(row(kControls));
    EXPECT_FALSE(menu->popover->isShown());
}

TEST_F(QXAppMenuTest, APressInAnotherApplicationClosesThePopoverAndReleasingTheMenuRemovesItemAndMonitor) {
    auto pointer = std::make_shared<platform::PointerSim>(server);
    platform::install<platform::Pointer>(pointer);
    open();
    EXPECT_EQ(pointer->monitorCount(), 1u);
    // Presses in this application are not the monitor's.
    pointer->post({platform::PointerEventType::leftMouseDown, {5, 5}}, true);
    EXPECT_TRUE(menu->popover->isShown());
    pointer->post({platform::PointerEventType::mouseMoved, {5, 5}}, false);
    EXPECT_TRUE(menu->popover->isShown());
    pointer->post({platform::PointerEventType::rightMouseDown, {5, 5}}, false);
    EXPECT_FALSE(menu->popover->isShown());
    menu->onStatusItemClick();
    pointer->post({platform::PointerEventType::leftMouseDown, {5, 5}}, false);
    EXPECT_FALSE(menu->popover->isShown());

    auto* item = dynamic_cast<ui::StatusItemWindow*>(menu->statusItem.get());
    ASSERT_NE(item, nullptr);
    QPointer<QWidget> window = item->window();
    menu.reset();
    EXPECT_EQ(pointer->monitorCount(), 0u);
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

// A left press on a widget, as the application hands it on.
void pressOn(QWidget* widget) {
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent event(QEvent::MouseButtonPress, local, widget->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

TEST_F(QXAppMenuTest, APressOnAnotherOfTheApplicationsWindowsClosesThePanelAndTheItemsOwnPressesToggleIt) {
    platform::install<platform::Pointer>(std::make_shared<platform::PointerSim>(server));
    QWidget view;  // the 3D view
    view.resize(400, 200);
    view.show();
    open();
    QWidget* item = dynamic_cast<ui::StatusItemWindow&>(*menu->statusItem).window();

    // A press on a submenu keeps it and its panel open, one on the panel the panel.
    pressOn(subRow(kDepth, 0));
    EXPECT_TRUE(menu->popover->isShown());
    EXPECT_TRUE(row(kDepth)->popover->isShown());
    pressOn(row(kMirrored));
    EXPECT_TRUE(menu->popover->isShown());

    // One on the 3D view closes both.
    subRow(kDepth, 0);
    pressOn(&view);
    EXPECT_FALSE(menu->popover->isShown());
    EXPECT_FALSE(row(kDepth)->popover->isShown());

    // The item's own press closes the panel and does not open it again.
    pressOn(item);
    ASSERT_TRUE(menu->popover->isShown());
    pressOn(item);
    EXPECT_FALSE(menu->popover->isShown());
}

// A tray icon whose host tells no geometry.
class TrayItem final : public ui::StatusItem {
public:
    Kind kind() const override { return Kind::trayIcon; }
    void setVisible(bool visible) override { visible_ = visible; }
    bool isVisible() const override { return visible_; }
    void setImage(const QPixmap&) override {}
    void setAction(std::function<void()>) override {}
    std::optional<ui::StatusItemAnchor> button() const override { return ui::StatusItemAnchor{QRect(200, 300, 1, 1)}; }

private:
    bool visible_ = false;
};

TEST_F(QXAppMenuTest, ATrayClickThatTheGlobalMonitorSawFirstOnlyClosesThePopover) {
    menu = std::make_shared<QXAppMenu>(platform::use<Dialogs>(), platform::find<AppShell>(),
                                       std::make_unique<TrayItem>());
    menu->onStatusItemClick();
    ASSERT_TRUE(menu->popover->isShown());
    EXPECT_EQ(menu->popover->geometry().top(), 300 + 1 + QXAppMenu::kPopoverDrop);

    // The tray's click reaches the monitor first, then the item.
    menu->closePopoverIfShown();
    advance(QXAppMenu::kTrayClickGrace / 2);
    menu->onStatusItemClick();
    EXPECT_FALSE(menu->popover->isShown());
    // The next click opens it again, and so does one well after a close.
    menu->onStatusItemClick();
    EXPECT_TRUE(menu->popover->isShown());
    menu->closePopoverIfShown();
    advance(QXAppMenu::kTrayClickGrace);
    menu->onStatusItemClick();
    EXPECT_TRUE(menu->popover->isShown());
}

}  // namespace
