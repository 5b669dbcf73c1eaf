// The status item and its menu on a real X server (Xvfb, started by CTest,
// xcb platform), with the real X11 pointer: clicks made through XTest open
// the panel from the item's window, run a row's action without the global
// monitor closing the panel first, and a press on another client's window
// closes it. The glasses, displays and pipeline are simulated; the clock is
// virtual.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QScreen>
#include <QWindow>

#include "platform/linux/LinuxBackends.h"
#include "platform/linux/PointerX11.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "services/Dialogs.h"
#include "ui/QtMainWindowHost.h"
#include "ui/appmenu/QXAppMenu.h"
#include "ui/appmenu/StatusItemWindow.h"
#include "ui/menu/Control.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/MenuElement.h"
#include "ui/menu/Popover.h"
#include "ui/screens/ScreensFixture.h"

#include "support/XTestInput.h"
#include <X11/Xatom.h>
#include <X11/keysym.h>

namespace {

using ui::MenuElement;

constexpr int kDepthLevelRow = 5;
constexpr int kControlsRow = 6;
constexpr int kIncreaseBrightnessRow = 1;
constexpr int kMirroredRow = 1;

class QXAppMenuX11Test : public screenstest::ScreensTest {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
        if (const auto why = x.open(); !why.empty()) GTEST_SKIP() << why;
        // The entries' hot-key texts come from the shortcuts' hot-key service.
        platform::install<platform::HotKeyService>(std::make_shared<platform::HotKeyServiceSim>());
        plugInGlasses();
        drain();
        advance(1.0);
        pointer = platform::makePointerX11();
        platform::install<platform::Pointer>(pointer);
        moveTo(QPoint(640, 700));
        qApp->installEventFilter(&releases);
    }
    void TearDown() override {
        qApp->removeEventFilter(&releases);
        menu.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        platform::install<platform::Pointer>(nullptr);
        pointer.reset();
        if (foreign) XDestroyWindow(x.display(), foreign);
    }

    // Lets X, Qt and the main queue catch up until the condition holds;
    // false after 10 s of real time, so a broken build fails rather than hangs.
    bool waitFor(const std::function<bool()>& done) {
        return x.waitFor(done, [this] { drain(); });
    }
    void moveTo(QPoint global) { x.moveTo(global); }
    // A left click where the pointer is; returns once the pointer's watcher
    // has read it and the main queue has handed it on.
    void click() {
        const auto before = platform::pointerX11PressesRead(*pointer);
        x.click();
        ASSERT_TRUE(waitFor([&] { return platform::pointerX11PressesRead(*pointer) > before; }));
    }
    static QRect global(QWidget* view) { return QRect(view->mapToGlobal(QPoint(0, 0)), view->size()); }
    QWidget* itemWindow() { return dynamic_cast<ui::StatusItemWindow&>(*menu->statusItem).window(); }
    MenuElement* row(ui::Popover& popover, int index) {
        return dynamic_cast<MenuElement*>(popover.contentViewController()->menuElements.at(std::size_t(index)).data());
    }
    void clickItem() {
        moveTo(global(itemWindow()).center());
        click();
    }
    bool exposed(QWidget* window) { return window->windowHandle() && window->windowHandle()->isExposed(); }

    testsupport::XTestInput x;
    testsupport::ReleaseCounter releases;
    std::shared_ptr<platform::Pointer> pointer;
    std::shared_ptr<QXAppMenu> menu;
    ::Window foreign = 0;
};

TEST_F(QXAppMenuX11Test, TheItemsWindowOpensThePanelWhoseRowsWorkAndAPressElsewhereClosesIt) {
    menu = makeStatusItemMenu(platform::use<platform::Pointer>(), platform::use<Dialogs>(),
                              platform::find<AppShell>());
    ASSERT_EQ(menu->statusItem->kind(), ui::StatusItem::Kind::window) << "plain Xvfb has no tray";
    EXPECT_TRUE(wasLogged(platform::LogType::Info, "Status item: no system tray, a small window at the top of the screen"));
    ASSERT_TRUE(waitFor([&] { return exposed(itemWindow()); }));

    // At the top right of the screen, its mark drawn.
    const QRect item = global(itemWindow());
    EXPECT_EQ(item.right(), 1280 - 1 - ui::StatusItemWindow::kScreenMargin);
    EXPECT_EQ(item.top(), ui::StatusItemWindow::kScreenMargin);
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    int dark = 0;
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x <= item.right(); ++x)
            if (qGray(shot.pixel(x, y)) < 100) ++dark;
    EXPECT_GT(dark, 20);

    // A click on the item opens the ten-row panel under it.
    clickItem();
    ASSERT_TRUE(waitFor([&] { return menu->popover->isShown() && exposed(menu->popover.get()); }));
    EXPECT_EQ(menu->popover->contentViewController()->menuElements.size(), 10u);
    EXPECT_EQ(global(menu->popover.get()).top(), item.bottom() + 1 + QXAppMenu::kPopoverDrop);
    advance(0.2);  // the content's fade
    QCoreApplication::processEvents();
    if (const char* path = std::getenv("APPMENU_SCREENSHOT"))
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(path), "PNG");

    // Resting on "XR Glasses Controls" opens its submenu; a click on
    // "Increase Brightness" there is this application's own: the panel stays
    // until the row's action runs, which steps the glasses and closes it.
    MenuElement* controls = row(*menu->popover, kControlsRow);
    moveTo(global(controls).center());
    ASSERT_TRUE(waitFor([&] { return controls->popover && exposed(controls->popover.get()); }));
    MenuElement* increase = row(*controls->popover, kIncreaseBrightnessRow);
    moveTo(global(increase).center());
    ASSERT_TRUE(waitFor([&] { return increase->titleLabel()->textColor() == QColor(Qt::black); }));
    const int before = QXGlass::shared()->brightness;
    // The row's action is armed on the virtual clock when Qt hands it the
    // release: only then may the clock move on.
    const int released = releases.count;
    click();
    ASSERT_TRUE(waitFor([&] { return releases.count > released; }));
    EXPECT_TRUE(menu->popover->isShown());
    advance(ui::Control::kClickActionDelay);
    ASSERT_TRUE(waitFor([&] { return !menu->popover->isShown(); }));
    EXPECT_EQ(QXGlass::shared()->brightness, before + 1);
    advance(0.1);
    EXPECT_EQ(glasses->state().brightness, before + 1);

    // Opened again, a press on another client's window closes it.
    const unsigned long otherPid = static_cast<unsigned long>(getpid()) + 1;
    ::Display* display = x.display();
    foreign = XCreateSimpleWindow(display, DefaultRootWindow(display), 100, 400, 200, 200, 0, 0, 0);
    XChangeProperty(display, foreign, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&otherPid), 1);
    XMapRaised(display, foreign);
    XSync(display, False);
    clickItem();
    ASSERT_TRUE(waitFor([&] { return menu->popover->isShown() && exposed(menu->popover.get()); }));
    moveTo(QPoint(200, 500));
    click();
    ASSERT_TRUE(waitFor([&] { return !menu->popover->isShown(); }));

    // The item's own clicks open and close the panel.
    clickItem();
    ASSERT_TRUE(waitFor([&] { return menu->popover->isShown(); }));
    clickItem();
    ASSERT_TRUE(waitFor([&] { return !menu->popover->isShown(); }));
}

int countIn(const QImage& shot, const QRect& area, const std::function<bool(QColor)>& test) {
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) found += test(shot.pixelColor(x, y));
    return found;
}

TEST_F(QXAppMenuX11Test, TheItemsIconFollowsThePanelsLightOrDarkTheme) {
    const QPalette light = QApplication::palette();
    menu = makeStatusItemMenu(platform::use<platform::Pointer>(), platform::use<Dialogs>(),
                              platform::find<AppShell>());
    ASSERT_TRUE(waitFor([&] { return exposed(itemWindow()); }));
    const QRect item = global(itemWindow());
    const auto dark = [](QColor c) { return c.lightness() < 90; };
    const auto bright = [](QColor c) { return c.lightness() > 170; };

    // Light panel: dark glasses on it. The item is painted and put on the
    // server on Qt's connection, which the read-back goes through too.
    itemWindow()->repaint();
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_GT(countIn(shot, item, dark), 20);
    EXPECT_GT(countIn(shot, item, bright), item.width() * item.height() / 2);

    // The desktop turns dark: the panel goes dark and the glasses light.
    QPalette night = light;
    night.setColor(QPalette::Window, QColor(40, 40, 44));
    night.setColor(QPalette::WindowText, QColor(235, 235, 235));
    QApplication::setPalette(night);
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return countIn(shot, item, dark) > item.width() * item.height() / 2;
    }));
    EXPECT_GT(countIn(shot, item, bright), 20);
    if (const char* path = std::getenv("STATUSITEM_DARK_SCREENSHOT")) shot.copy(item).save(QString::fromLocal8Bit(path), "PNG");
    QApplication::setPalette(light);
}

TEST_F(QXAppMenuX11Test, EveryTopLevelRowShowsItsImage) {
    menu = makeStatusItemMenu(platform::use<platform::Pointer>(), platform::use<Dialogs>(),
                              platform::find<AppShell>());
    ASSERT_TRUE(waitFor([&] { return exposed(itemWindow()); }));
    clickItem();
    ASSERT_TRUE(waitFor([&] { return menu->popover->isShown() && exposed(menu->popover.get()); }));
    advance(0.2);
    menu->popover->repaint();
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QColor panel = ui::Popover::panelColor();
    const auto drawn = [&](QColor c) {
        return std::abs(c.red() - panel.red()) + std::abs(c.green() - panel.green()) + std::abs(c.blue() - panel.blue()) > 90;
    };
    const auto& elements = menu->popover->contentViewController()->menuElements;
    ASSERT_EQ(elements.size(), 10u);
    int rows = 0;
    for (const auto& element : elements) {
        auto* rowElement = dynamic_cast<MenuElement*>(element.data());
        if (!rowElement || !rowElement->imageView()) continue;  // separators
        ++rows;
        QWidget* view = rowElement->imageView();
        EXPECT_TRUE(view->isVisible()) << rowElement->titleLabel()->stringValue().toStdString();
        EXPECT_EQ(view->size(), QSize(16, 16));
        EXPECT_GT(countIn(shot, global(view), drawn), 12) << rowElement->titleLabel()->stringValue().toStdString();
    }
    EXPECT_EQ(rows, 7);
}

TEST_F(QXAppMenuX11Test, ASubmenuAtTheScreensRightEdgeOpensOnTheLeftBesideItsPanel) {
    menu = makeStatusItemMenu(platform::use<platform::Pointer>(), platform::use<Dialogs>(),
                              platform::find<AppShell>());
    ASSERT_TRUE(waitFor([&] { return exposed(itemWindow()); }));
    clickItem();
    ASSERT_TRUE(waitFor([&] { return menu->popover->isShown() && exposed(menu->popover.get()); }));
    advance(0.2);
    const QRect panel = global(menu->popover.get());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GE(panel.right(), screen.right() - ui::StatusItemWindow::kScreenMargin) << "the panel is at the right edge";

    MenuElement* depth = row(*menu->popover, kDepthLevelRow);
    moveTo(global(depth).center());
    ASSERT_TRUE(waitFor([&] { return depth->popover && exposed(depth->popover.get()); }));
    advance(0.2);
    QCoreApplication::processEvents();
    const QRect submenu = global(depth->popover.get());
    EXPECT_TRUE(screen.contains(submenu)) << "on the screen";
    EXPECT_FALSE(submenu.intersects(panel)) << "beside the panel, not over it";
    EXPECT_EQ(submenu.right() + 1, panel.left()) << "right beside it";
    // Its rows are level with the row that opened it.
    EXPECT_LE(submenu.top(), global(depth).center().y());
    EXPECT_GE(submenu.bottom(), global(depth).center().y());

    // The screen shows the panel's own rows next to the submenu's.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    if (const char* path = std::getenv("APPMENU_SUBMENU_SCREENSHOT")) shot.save(QString::fromLocal8Bit(path), "PNG");
    const QPoint inPanel = global(depth).center();
    EXPECT_TRUE(panel.contains(inPanel));
    EXPECT_FALSE(submenu.contains(inPanel));
}

TEST_F(QXAppMenuX11Test, TheSideBySideWindowFillsTheGlassesRegionAndLeavesTheItemReachable) {
    // One screen holds both the desk and the simulated glasses' display.
    menu = makeStatusItemMenu(platform::use<platform::Pointer>(), platform::use<Dialogs>(),
                              platform::find<AppShell>());
    ASSERT_TRUE(waitFor([&] { return exposed(itemWindow()); }));
    QtMainWindowHost host;
    host.setGlassesDisplaySize(QSize(3840, 1080));
    host.makeKeyAndOrderFront();
    ASSERT_TRUE(waitFor([&] { return exposed(host.window()); }));
    const QRect normal = host.window()->geometry();
    host.toggleFullScreen();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect region = QtMainWindowHost::glassesRegion(screen, QSize(3840, 1080));
    ASSERT_TRUE(waitFor([&] { return exposed(host.window()) && host.window()->frameGeometry() == region; }));
    EXPECT_FALSE(host.window()->isFullScreen());
    EXPECT_EQ(region.width(), screen.width());
    EXPECT_EQ(region.height(), screen.width() * 1080 / 3840);
    const QRect item = global(itemWindow());
    EXPECT_FALSE(host.window()->frameGeometry().intersects(item));
    EXPECT_TRUE(screen.contains(region));

    // The item still opens its panel with a click while the window is up.
    host.makeKeyAndOrderFront();
    clickItem();
    ASSERT_TRUE(waitFor([&] { return menu->popover && menu->popover->isShown(); }));
    clickItem();
    ASSERT_TRUE(waitFor([&] { return !menu->popover->isShown(); }));

    // Toggled back, the window returns to where it was, with its frame.
    host.toggleFullScreen();
    ASSERT_TRUE(waitFor([&] { return host.window()->geometry() == normal; }));
    EXPECT_FALSE(host.window()->windowFlags() & Qt::FramelessWindowHint);
    host.close();
}

TEST_F(QXAppMenuX11Test, TheKeysWalkThePanelAndItsSubmenuAndAClickOnTheApplicationsOwnWindowClosesIt) {
    menu = makeStatusItemMenu(platform::use<platform::Pointer>(), platform::use<Dialogs>(),
                              platform::find<AppShell>());
    ASSERT_TRUE(waitFor([&] { return exposed(itemWindow()); }));
    clickItem();
    ASSERT_TRUE(waitFor([&] { return menu->popover->isShown() && exposed(menu->popover.get()); }));
    moveTo(QPoint(640, 700));  // off the panel: the keys alone move the highlight
    const QColor lit = ui::MenuConfiguration().highlightedTextColor();

    // Down goes to "Mirrored", then past the separator to "Depth Level".
    x.pressKeys({XK_Down});
    ASSERT_TRUE(waitFor([&] { return row(*menu->popover, kMirroredRow)->titleLabel()->textColor() == lit; }));
    for (int step = 0; step < 3; ++step) x.pressKeys({XK_Down});
    MenuElement* depth = row(*menu->popover, kDepthLevelRow);
    ASSERT_TRUE(waitFor([&] { return depth->titleLabel()->textColor() == lit; }));

    // Right opens its submenu with "Soft" highlighted, and the keys go there.
    x.pressKeys({XK_Right});
    ASSERT_TRUE(waitFor([&] { return depth->popover && exposed(depth->popover.get()); }));
    ASSERT_TRUE(waitFor([&] { return row(*depth->popover, 0)->titleLabel()->textColor() == lit; }));
    x.pressKeys({XK_Down});
    ASSERT_TRUE(waitFor([&] { return row(*depth->popover, 1)->titleLabel()->textColor() == lit; }));

    // Escape closes the submenu, then the panel.
    x.pressKeys({XK_Escape});
    ASSERT_TRUE(waitFor([&] { return !depth->popover->isShown(); }));
    EXPECT_TRUE(menu->popover->isShown());
    x.pressKeys({XK_Escape});
    ASSERT_TRUE(waitFor([&] { return !menu->popover->isShown(); }));

    // Opened again, a click on another of the application's windows (the
    // 3D view) closes it.
    QWidget view;
    view.setGeometry(100, 400, 300, 200);
    view.show();
    ASSERT_TRUE(waitFor([&] { return exposed(&view); }));
    clickItem();
    ASSERT_TRUE(waitFor([&] { return menu->popover->isShown() && exposed(menu->popover.get()); }));
    moveTo(global(&view).center());
    x.click();
    ASSERT_TRUE(waitFor([&] { return !menu->popover->isShown(); }));
}

}  // namespace
