// The status menu on a real headless Wayland desktop (sway, one 1280x720
// output, no tray): where the compositor puts the status window, the menu
// panel and a submenu, read from the compositor itself (its tree of windows
// and the output's pixels, never what Qt believes), and how the panel is
// dismissed. The pointer is a virtual one of the compositor's seat.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QWindow>

#include "VirtualPointer.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "platform/sim/PointerSim.h"
#include "platform/wayland/SwayDesktop.h"
#include "ui/appmenu/QXAppMenu.h"
#include "ui/appmenu/StatusItemWindow.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/MenuElement.h"
#include "ui/menu/Popover.h"
#include "ui/screens/ScreensFixture.h"

// Sizes and places in failure messages.
inline void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << "x" << size.height(); }
inline void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.width() << "x" << rect.height() << " at " << rect.x() << "," << rect.y();
}

namespace {

using ui::MenuElement;
using waylandtest::ownSwayView;
using waylandtest::SwayView;

constexpr auto kDesktopTimeout = std::chrono::seconds(10);
constexpr QSize kOutput(1280, 720);
constexpr const char* kOutputName = "HEADLESS-1";
constexpr int kDepthLevelRow = 5;
// The status window is small: its button, and a title bar where the
// desktop draws one.
constexpr int kSmallWindow = 80;
// Where the pointer waits while the screen is read: off the menu, whose
// rows it would highlight.
constexpr QPoint kPointerAside(1270, 10);
// A spot of the desktop's own background, clear of every window.
constexpr QPoint kOnTheDesktop(20, 700);
// A second click this soon after the first is a double click to Qt.
constexpr std::chrono::milliseconds kSoon(150);

// The output's pixels as the compositor shows them.
QImage screenshot() { return waylandtest::outputPixels(kOutputName); }

// The bounding box of the pixels that differ, leaving out those inside `outside`.
QRect changed(const QImage& before, const QImage& after, const QRect& outside = {}) {
    QRect box;
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            if (before.pixel(x, y) != after.pixel(x, y) && !outside.contains(x, y)) box |= QRect(x, y, 1, 1);
    return box;
}

class WaylandMenu : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "wayland");
        if (const auto why = pointer.open(kOutput); !why.empty()) GTEST_SKIP() << why;
        // The entries' hot-key texts come from the shortcuts' hot-key service.
        platform::install<platform::HotKeyService>(std::make_shared<platform::HotKeyServiceSim>());
        menu = makeStatusItemMenu(std::make_shared<platform::PointerSim>(server), platform::use<Dialogs>(),
                                  platform::find<AppShell>());
    }
    void TearDown() override {
        menu.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Qt's events and the runtime's queues until the condition holds; false
    // after the time-out.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + kDesktopTimeout;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            drain();
            if (done()) return true;
        }
        return false;
    }
    // A few rounds for the compositor to show what Qt drew.
    void settle() {
        for (int round = 0; round < 20; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    static bool exposed(QWidget* window) { return window->windowHandle() && window->windowHandle()->isExposed(); }
    QWidget* itemWindow() { return dynamic_cast<ui::StatusItemWindow&>(*menu->statusItem).window(); }
    static MenuElement* row(ui::Popover& popover, int index) {
        return dynamic_cast<MenuElement*>(popover.contentViewController()->menuElements.at(std::size_t(index)).data());
    }
    bool panelShown() { return menu->popover->isShown() && exposed(menu->popover.get()); }

    // The status window, a small window of its own titled "Stereovane", as
    // the compositor placed it, and the pointer on it.
    void pointAtStatusWindow() {
        ASSERT_EQ(menu->statusItem->kind(), ui::StatusItem::Kind::window) << "the test desktop has no tray";
        ASSERT_TRUE(pumpUntil([&] { return exposed(itemWindow()); }));
        ASSERT_TRUE(pumpUntil([&] { return (item = ownSwayView("Stereovane")) && item->content.width() > 0; }))
            << "sway lists no window titled Stereovane";
        // The compositor may move it once more as it adds its title bar: the
        // pointer is on it once Qt says so.
        ASSERT_TRUE(pumpUntil([&] {
            item = ownSwayView("Stereovane");
            pointer.moveTo(item->content.center());
            for (int round = 0; round < 10 && !itemWindow()->underMouse(); ++round)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return itemWindow()->underMouse();
        })) << "the pointer never reached the window";
    }
    // What the compositor shows with the pointer aside.
    QImage screenshotAside() {
        pointer.moveTo(kPointerAside);
        advance(0.2);  // the content's fade
        settle();
        return screenshot();
    }
    // A click on the status window and the panel shown.
    void clickToOpen() {
        pointer.moveTo(item->content.center());
        ASSERT_TRUE(pumpUntil([&] { return itemWindow()->underMouse(); }));
        pointer.click();
        ASSERT_TRUE(pumpUntil([&] { return panelShown(); }))
            << menu->popover->isShown() << " " << (menu->popover->windowHandle() != nullptr);
    }

    testsupport::VirtualPointer pointer;
    std::shared_ptr<QXAppMenu> menu;
    std::optional<SwayView> item;
};

TEST_F(WaylandMenu, ThePanelOpensBelowTheStatusWindowAndASubmenuBesideItsRow) {
    // A small window that the compositor places on the user's output.
    ASSERT_NO_FATAL_FAILURE(pointAtStatusWindow());
    EXPECT_TRUE(item->floating);
    EXPECT_EQ(item->output, kOutputName);
    EXPECT_LE(item->frame.width(), kSmallWindow);
    EXPECT_LE(item->frame.height(), kSmallWindow);
    EXPECT_TRUE(QRect(QPoint(0, 0), kOutput).contains(item->frame));
    const QImage desktop = screenshotAside();
    ASSERT_FALSE(desktop.isNull()) << "grim took no screenshot";

    // A click on it opens the panel under it, centred on it. (Its title bar
    // changes as it takes the focus: that is not the panel.)
    ASSERT_NO_FATAL_FAILURE(clickToOpen());
    const QImage opened = screenshotAside();
    const QRect panel = changed(desktop, opened, item->frame);
    EXPECT_EQ(panel.size(), menu->popover->size()) << "the panel is drawn whole, over nothing of its own";
    EXPECT_FALSE(panel.intersects(item->frame)) << "the panel covers the status window";
    EXPECT_EQ(panel.top(), item->content.bottom() + 1 + QXAppMenu::kPopoverDrop);
    EXPECT_LE(std::abs(panel.center().x() - item->content.center().x()), 1);

    // Resting on "Depth Level" opens its submenu right beside the panel,
    // level with the row.
    MenuElement* depth = row(*menu->popover, kDepthLevelRow);
    const QRect depthRow(panel.topLeft() + depth->mapTo(menu->popover.get(), QPoint(0, 0)), depth->size());
    pointer.moveTo(depthRow.center());
    ASSERT_TRUE(pumpUntil([&] { return depth->popover && exposed(depth->popover.get()); }));
    const QRect submenu = changed(opened, screenshotAside(), panel | item->frame);
    EXPECT_EQ(submenu.size(), depth->popover->size()) << "the submenu is drawn whole, beside the panel";
    EXPECT_FALSE(submenu.intersects(panel));
    EXPECT_FALSE(submenu.intersects(item->frame));
    EXPECT_EQ(submenu.left(), panel.right() + 1);
    EXPECT_LE(submenu.top(), depthRow.center().y());
    EXPECT_GE(submenu.bottom(), depthRow.center().y());
}

// Dismissed as any desktop menu is: a click on the desktop closes the panel
// and its submenu, and the status window, clicked again, opens it again and
// closes it, also when its second click comes so soon that it is a double
// click to the application.
TEST_F(WaylandMenu, AClickOnTheDesktopClosesTheMenuAndTheStatusWindowOpensAndClosesIt) {
    ASSERT_NO_FATAL_FAILURE(pointAtStatusWindow());
    for (const SwayView& view : waylandtest::swayViews())
        ASSERT_FALSE(view.frame.contains(kOnTheDesktop)) << "the desktop's background is covered: " << view.describe();
    const QImage desktop = screenshotAside();
    ASSERT_FALSE(desktop.isNull()) << "grim took no screenshot";
    // What the compositor shows over the desktop: the box of what differs,
    // leaving out the status window (its title bar follows the focus).
    const auto shownOverDesktop = [&] { return changed(desktop, screenshotAside(), item->frame); };

    ASSERT_NO_FATAL_FAILURE(clickToOpen());
    const QRect panel = shownOverDesktop();
    ASSERT_FALSE(panel.isEmpty()) << "the compositor shows no panel";
    const QPointer<MenuElement> depth = row(*menu->popover, kDepthLevelRow);
    pointer.moveTo(panel.topLeft() + depth->mapTo(menu->popover.get(), depth->rect().center()));
    ASSERT_TRUE(pumpUntil([&] { return depth->popover && exposed(depth->popover.get()); }));

    pointer.moveTo(kOnTheDesktop);
    // The panel redraws its row as the pointer leaves it. The click goes once
    // the compositor has that frame (a screenshot is taken after it), so that
    // its dismissal of the pop-ups crosses no frame of theirs, which sway 1.7
    // answers by ending the client.
    ASSERT_TRUE(pumpUntil([&] { return !menu->popover->underMouse(); }));
    settle();
    ASSERT_FALSE(screenshot().isNull());
    pointer.click();
    EXPECT_TRUE(pumpUntil([&] {
        return !menu->popover->isShown() && !(depth && depth->popover && depth->popover->isShown());
    }));
    EXPECT_EQ(shownOverDesktop(), QRect()) << "the menu still shows";

    ASSERT_NO_FATAL_FAILURE(clickToOpen());
    EXPECT_EQ(shownOverDesktop(), panel) << "the panel opens again where it was";

    pointer.moveTo(item->content.center());
    pointer.click();
    EXPECT_TRUE(pumpUntil([&] { return !menu->popover->isShown(); }));
    EXPECT_EQ(shownOverDesktop(), QRect()) << "the status window's click leaves the menu open";

    ASSERT_NO_FATAL_FAILURE(clickToOpen());
    pointer.click(kSoon);
    EXPECT_TRUE(pumpUntil([&] { return !menu->popover->isShown(); }));
    EXPECT_EQ(shownOverDesktop(), QRect()) << "the status window's quick second click leaves the menu open";
}

}  // namespace
