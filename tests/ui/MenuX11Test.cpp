// The menu panel on a real X server (Xvfb, started by CTest, xcb platform):
// shown in its popover, screenshot of the screen checked pixel by pixel,
// pointer moved and clicked with XTest. Animations run on the virtual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "support/TestWorld.h"
#include "ui/menu/Animation.h"
#include "ui/menu/CheckmarkView.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/Control.h"
#include "ui/menu/Menu.h"
#include "ui/menu/MenuElement.h"
#include "ui/menu/Popover.h"
#include "ui/menu/Toast.h"
#include "ui/menu/VerticallyCenteredTextFieldCell.h"

#include "support/XTestInput.h"

namespace {

using ui::Menu;
using ui::MenuItem;

// The panel's colours as they reach the screen: the content's white at 0.2
// over the popover's light panel, and the hover fill over that.
int panelGrey() { return int(std::lround(236 + (255 - 236) * 0.2)); }
int hoverGrey() { return int(std::lround(panelGrey() * 0.8 + 85 * 0.2)); }

class MenuX11Test : public testsupport::WorldTest {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the xcb platform";
        if (const auto why = x.open(); !why.empty()) GTEST_SKIP() << why;
        movePointer(QPoint(1200, 700));
    }
    void TearDown() override {
        popover.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Lets X and Qt catch up until the condition holds; false after 10 s of
    // real time, so a broken build fails rather than hangs.
    bool waitFor(const std::function<bool()>& done) { return x.waitFor(done); }
    // Qt has handled everything the server sent so far: a round trip on
    // Qt's own connection, then the events it brought.
    void settle() {
        XSync(x.display(), False);
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            if (auto* window = popover ? popover->windowHandle() : nullptr) {
                QGuiApplication::sync();
                (void)window;
            }
        }
    }
    void movePointer(QPoint global) { x.moveTo(global); }
    void click() { x.click(); }
    QImage screenshot() {
        settle();
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    }
    void showMenu() {
        menu->show(*popover, false);
        popover->show(QRect(300, 40, 10, 10), nullptr, ui::Popover::Edge::maxY);
        ASSERT_TRUE(waitFor([&] { return popover->windowHandle() && popover->windowHandle()->isExposed(); }));
        settle();
    }
    ui::ContentViewController& content() { return *popover->contentViewController(); }
    ui::MenuElement* row(int index) {
        return dynamic_cast<ui::MenuElement*>(content().menuElements.at(std::size_t(index)).data());
    }
    static QRect global(QWidget* view) { return QRect(view->mapToGlobal(QPoint(0, 0)), view->size()); }
    static QPoint centre(QWidget* view) { return global(view).center(); }

    // Darkest grey level inside the rectangle, and whether every pixel there is grey.
    static int darkest(const QImage& image, QRect area, bool* allGrey = nullptr) {
        int low = 255;
        bool grey = true;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                low = std::min(low, qRed(p));
                grey = grey && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
            }
        if (allGrey) *allGrey = grey;
        return low;
    }

    testsupport::XTestInput x;
    std::shared_ptr<Menu> menu;
    std::unique_ptr<ui::Popover> popover = std::make_unique<ui::Popover>();
    int clicked = 0;
    int disabledRuns = 0;
};

TEST_F(MenuX11Test, APanelOfTenItemsDrawsHighlightsOpensSubmenusAndRunsClicks) {
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(QColor(200, 30, 30));
    auto sub = Menu::create(std::nullopt, {MenuItem("Inner one"), MenuItem("Inner two")});
    MenuItem disabled("Disabled", std::nullopt, nullptr, false, [&] { ++disabledRuns; });
    disabled.isEnabled = false;
    const MenuItem clickMe("Click me", std::nullopt, nullptr, true, [&] { ++clicked; }, std::nullopt, nullptr, true);
    menu = Menu::create(QString("Stereovane"),
                        {MenuItem("With image", ui::MenuImage{icon, false}),
                         MenuItem("Checked", std::nullopt, nullptr, true),
                         MenuItem("Brightness up", std::nullopt, nullptr, false, nullptr, QString("Ctrl+Alt+Up")),
                         MenuItem::separator(), disabled,
                         MenuItem("More", std::nullopt, nullptr, false, nullptr, QString("ignored"), sub),
                         MenuItem::separator(), MenuItem("Plain"), clickMe, MenuItem("Quit")});
    showMenu();
    ASSERT_EQ(content().menuElements.size(), 10u);

    // Geometry: rows 28 high, separators 9 high and inset 16, the first row 8 below the title.
    const QRect title = global(content().titleLabel());
    EXPECT_EQ(global(row(0)).top(), title.bottom() + 1 + 8);
    for (int i : {0, 1, 2, 4, 5, 7, 8, 9}) EXPECT_EQ(row(i)->height(), 28) << i;
    const QRect panel = global(popover.get());
    for (int i : {3, 6}) {
        const QRect separator = global(content().menuElements[std::size_t(i)]);
        EXPECT_EQ(separator.height(), 9);
        EXPECT_EQ(separator.left(), panel.left() + 16);
        EXPECT_EQ(separator.right(), panel.right() - 16);
    }

    QImage shot = screenshot();
    shot.save(QString::fromLocal8Bit(std::getenv("MENU_SCREENSHOT") ? std::getenv("MENU_SCREENSHOT") : "/dev/null"),
              "PNG");
    // The panel's own grey, the separator's line inside its inset only.
    EXPECT_NEAR(qRed(shot.pixel(panel.left() + 4, panel.top() + 4)), panelGrey(), 1);
    const QRect line = global(content().menuElements[3]);
    const int lineY = line.top() + 4;
    EXPECT_LT(qRed(shot.pixel(line.left() + 2, lineY)), panelGrey() - 30);
    EXPECT_LT(qRed(shot.pixel(line.right() - 2, lineY)), panelGrey() - 30);
    EXPECT_NEAR(qRed(shot.pixel(line.left() - 3, lineY)), panelGrey(), 1);
    EXPECT_NEAR(qRed(shot.pixel(line.left() + 2, lineY - 2)), panelGrey(), 1);
    // 61/255 grey text and check mark; the image at the left inset.
    bool grey = false;
    EXPECT_NEAR(darkest(shot, global(row(7)->titleLabel()), &grey), 61, 2);
    EXPECT_TRUE(grey);
    ASSERT_NE(row(1)->checkmark, nullptr);
    const QRect mark = global(row(1)->checkmark);
    EXPECT_EQ(mark.size(), QSize(28, 28));
    const int markInk = darkest(shot, mark, &grey);
    EXPECT_TRUE(grey);
    EXPECT_GE(markInk, 59);
    EXPECT_LT(markInk, 160);
    const QRect image = global(row(0)->imageView());
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(image.left(), global(row(0)).left() + 16);
    EXPECT_EQ(QColor(shot.pixel(image.center())), QColor(200, 30, 30));
    EXPECT_EQ(row(2)->trailingLabel()->stringValue(), "Ctrl+Alt+Up");
    EXPECT_TRUE(row(5)->trailingLabel()->disclosure());

    // Hover: the fill 8 in from each side, the title black.
    ui::MenuElement* plain = row(7);
    movePointer(centre(plain));
    ASSERT_TRUE(waitFor([&] { return plain->titleLabel()->textColor() == QColor(Qt::black); }));
    advance(0.15);
    shot = screenshot();
    const QRect r = global(plain);
    const int y = r.center().y();
    EXPECT_NEAR(qRed(shot.pixel(r.left() + 4, y)), panelGrey(), 1);
    EXPECT_NEAR(qRed(shot.pixel(r.left() + 10, y)), hoverGrey(), 2);
    EXPECT_NEAR(qRed(shot.pixel(r.right() - 10, y)), hoverGrey(), 2);
    EXPECT_NEAR(qRed(shot.pixel(r.right() - 4, y)), panelGrey(), 1);
    EXPECT_EQ(darkest(shot, global(plain->titleLabel())), 0);

    // Resting on the submenu row opens its submenu right beside the panel,
    // never over it, level with the row; hovering a sibling closes it.
    ui::MenuElement* more = row(5);
    movePointer(centre(more));
    ASSERT_TRUE(waitFor([&] { return more->popover && more->popover->isShown(); }));
    ASSERT_TRUE(waitFor([&] { return more->popover->windowHandle()->isExposed(); }));
    EXPECT_EQ(more->popover->geometry().left(), global(more->window()).right() + 1);
    EXPECT_EQ(more->popover->geometry().center().y(), global(more).center().y());
    movePointer(centre(row(2)));
    ASSERT_TRUE(waitFor([&] { return more->popover == nullptr; }));

    // The disabled row neither highlights nor runs.
    movePointer(centre(row(4)));
    settle();
    click();
    settle();
    advance(0.3);
    EXPECT_EQ(disabledRuns, 0);
    EXPECT_EQ(row(4)->hoverControl()->hoverFillColor().alpha(), 0);

    // A click runs the action 0.15 s later and closes the popover.
    movePointer(centre(row(8)));
    ASSERT_TRUE(waitFor([&] { return row(8)->titleLabel()->textColor() == QColor(Qt::black); }));
    click();
    // The click reports the hover as over at once, which gives the title its colour back.
    ASSERT_TRUE(waitFor([&] { return row(8)->titleLabel()->textColor() != QColor(Qt::black); }));
    EXPECT_EQ(row(8)->hoverControl()->hoverFillColor().alpha(), 0);
    advance(0.149);
    EXPECT_EQ(clicked, 0);
    advance(0.002);
    EXPECT_EQ(clicked, 1);
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(menu->selectedId, clickMe.id());

    // Shown again, the chosen item is the current row: its checked title is black.
    movePointer(QPoint(1200, 700));
    showMenu();
    EXPECT_EQ(content().selectedId, clickMe.id());
    EXPECT_EQ(row(1)->titleLabel()->textColor(), QColor(61, 61, 61)) << "checked, not current";
    EXPECT_EQ(row(8)->titleLabel()->textColor(), QColor(Qt::black));
    EXPECT_EQ(row(7)->titleLabel()->textColor(), QColor(61, 61, 61));
}

// The default look with a scroll area 100 high.
class ScrollingConfiguration final : public ui::MenuConfiguration {
public:
    std::optional<double> contentHeight() const override { return 100.0; }
};

TEST_F(MenuX11Test, TheWheelScrollsOnlyAFixedHeightPanelWhoseScrollerDimsASecondAfter) {
    std::vector<MenuItem> many;
    for (int i = 0; i < 12; ++i) many.emplace_back(QString("Item %1").arg(i));
    auto wheelDown = [&] { x.click(5); };

    menu = Menu::create(std::nullopt, many);
    showMenu();
    EXPECT_FALSE(content().scroller()->isVisible());
    movePointer(centre(row(1)));
    ASSERT_TRUE(waitFor([&] { return row(1)->titleLabel()->textColor() == QColor(Qt::black); }));
    wheelDown();
    settle();
    EXPECT_EQ(content().scrollView()->verticalScrollBar()->value(), 0) << "the wheel is dropped";

    movePointer(QPoint(1200, 700));
    popover = std::make_unique<ui::Popover>();
    menu = Menu::create(std::nullopt, many, std::make_shared<ScrollingConfiguration>());
    showMenu();
    EXPECT_EQ(content().scrollView()->height(), 100);
    ASSERT_TRUE(content().scroller()->isVisible());
    EXPECT_EQ(global(content().scroller()).right(), global(popover.get()).right());
    movePointer(centre(row(1)));
    ASSERT_TRUE(waitFor([&] { return row(1)->titleLabel()->textColor() == QColor(Qt::black); }));
    auto* scroller = content().scroller();
    for (int step = 1; step <= 3; ++step) {
        const int before = scroller->value();
        wheelDown();
        ASSERT_TRUE(waitFor([&] { return scroller->value() > before; })) << "step " << step;
        advance(0.5);
        EXPECT_DOUBLE_EQ(scroller->alphaValue(), 1.0) << "bright while scrolling, step " << step;
    }
    advance(0.5 + 0.25);
    EXPECT_DOUBLE_EQ(scroller->alphaValue(), 0.3);
}

TEST_F(MenuX11Test, APressOutsideASubmenuClosesItAndAPressInsideKeepsIt) {
    auto sub = Menu::create(std::nullopt, {MenuItem("Inner")});
    menu = Menu::create(std::nullopt, {MenuItem("More", std::nullopt, nullptr, false, nullptr, std::nullopt, sub),
                                       MenuItem("Other")});
    showMenu();
    movePointer(centre(row(0)));
    ASSERT_TRUE(waitFor([&] { return row(0)->popover && row(0)->popover->isShown(); }));
    ui::Popover* submenu = row(0)->popover.get();
    ASSERT_TRUE(waitFor([&] { return submenu->windowHandle()->isExposed(); }));

    // A press inside the submenu keeps it open.
    auto& inner = *submenu->contentViewController();
    movePointer(global(inner.view()).topLeft() + QPoint(4, 4));
    settle();
    click();
    settle();
    EXPECT_TRUE(submenu->isShown());

    // A press in the panel it was opened from closes it; that panel, not transient, stays.
    movePointer(global(popover.get()).topLeft() + QPoint(4, 4));
    settle();
    click();
    ASSERT_TRUE(waitFor([&] { return !submenu->isShown(); }));
    EXPECT_TRUE(popover->isShown());
}

TEST_F(MenuX11Test, AToastShowsOnScreenAtTheBottomOfItsHostAndGoes) {
    QWidget host;
    host.setWindowFlags(Qt::FramelessWindowHint);
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, Qt::white);
    host.setPalette(palette);
    host.setGeometry(0, 0, 1000, 600);
    host.show();
    ASSERT_TRUE(waitFor([&] { return host.windowHandle() && host.windowHandle()->isExposed(); }));
    std::vector<bool> completions;
    ui::makeToast(&host, QString("Screen recording has started, click the menu bar to end recording"), 1.0,
                  ToastPosition::bottom, std::nullopt, std::nullopt, ui::ToastStyle(),
                  [&](bool tapped) { completions.push_back(tapped); });
    QWidget* toast = ui::activeToasts(&host).at(0);
    advance(0.2);
    QImage shot = screenshot();
    const QRect box = global(toast);
    EXPECT_EQ(box.bottom(), 600 - 1 - 10);
    EXPECT_NEAR(box.center().x(), 500, 1);
    // Black at 0.8 over white, rounded corners, white around.
    EXPECT_NEAR(qRed(shot.pixel(box.left() + 5, box.center().y())), 51, 2);
    EXPECT_EQ(qRed(shot.pixel(box.left() + 5, box.bottom() + 5)), 255);
    EXPECT_GT(qRed(shot.pixel(box.topLeft())), 51 + 20);
    int white = 0;
    for (int y = box.top() + 10; y < box.bottom() - 10; ++y)
        for (int x = box.left() + 10; x < box.right() - 10; ++x)
            if (qRed(shot.pixel(x, y)) > 200) ++white;
    EXPECT_GT(white, 100) << "the message is white inside the box";
    advance(1.0 + 0.2);
    shot = screenshot();
    EXPECT_EQ(qRed(shot.pixel(box.left() + 5, box.center().y())), 255);
    EXPECT_EQ(completions, std::vector<bool>{false});
}

}  // namespace
