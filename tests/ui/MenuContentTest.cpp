// The content of a shown menu and its rows, laid out by Qt on the offscreen
// platform: geometry of the column, current rows, clicks and scrolling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWheelEvent>

#include "support/TestWorld.h"
#include "ui/menu/Animation.h"
#include "ui/menu/CheckmarkView.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/Control.h"
#include "ui/menu/Menu.h"
#include "ui/menu/MenuElement.h"
#include "ui/menu/Popover.h"

namespace {

using namespace ui;

// The default look with a fixed scroll-area height.
class ScrollingConfiguration final : public MenuConfiguration {
public:
    std::optional<double> contentHeight() const override { return 100.0; }
};

class MenuContentTest : public testsupport::WorldTest {
protected:
    ~MenuContentTest() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    ContentViewController& show(const std::shared_ptr<Menu>& menu) {
        menu->show(popover, false);
        popover.show(QRect(100, 100, 10, 10), nullptr, Popover::Edge::maxY);
        QCoreApplication::processEvents();
        return *popover.contentViewController();
    }
    MenuElement* row(ContentViewController& content, int index) {
        return dynamic_cast<MenuElement*>(content.menuElements.at(std::size_t(index)).data());
    }
    // A rectangle of a view in the content's root coordinates.
    QRect inRoot(ContentViewController& content, QWidget* view) {
        return QRect(view->mapTo(content.view(), QPoint(0, 0)), view->size());
    }

    // A key as the application hands it on: to the focus widget of the
    // window that has the focus, or to that window.
    static void press(int key) {
        QCoreApplication::processEvents();
        QWidget* window = QApplication::activeWindow();
        ASSERT_NE(window, nullptr) << "no window has the keys";
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        QCoreApplication::processEvents();
    }
    // The titles drawn as the highlighted row's (no row of these menus is the current one).
    static std::string highlighted(ContentViewController& content) {
        QStringList titles;
        for (const auto& element : content.menuElements)
            if (auto* row = dynamic_cast<MenuElement*>(element.data());
                row && row->titleLabel() && row->titleLabel()->textColor() == MenuConfiguration().highlightedTextColor())
                titles << row->titleLabel()->stringValue();
        return titles.isEmpty() ? "none" : titles.join(",").toStdString();
    }

    Popover popover;
};

TEST_F(MenuContentTest, RowsStackUnderTheTitleAtTheirHeights) {
    auto menu = Menu::create(QString("Stereovane"),
                             {MenuItem("One"), MenuItem::separator(), MenuItem("Two", std::nullopt, nullptr, true)});
    auto& content = show(menu);
    ASSERT_EQ(content.menuElements.size(), 3u);
    const QRect title = inRoot(content, content.titleLabel());
    EXPECT_EQ(title.top(), 16);
    EXPECT_EQ(title.left(), 16);

    const QRect first = inRoot(content, row(content, 0));
    const QRect separator = inRoot(content, content.menuElements[1]);
    const QRect second = inRoot(content, row(content, 2));
    EXPECT_EQ(first.top(), title.bottom() + 1 + 8);
    EXPECT_EQ(first.height(), 28);
    EXPECT_EQ(first.left(), 0);
    EXPECT_EQ(first.width(), content.view()->width());
    EXPECT_EQ(separator.top(), first.bottom() + 1);
    EXPECT_EQ(separator.height(), 9);
    EXPECT_EQ(separator.left(), 16);
    EXPECT_EQ(separator.right(), content.view()->width() - 1 - 16);
    EXPECT_EQ(second.top(), separator.bottom() + 1);
    EXPECT_EQ(content.view()->height(), second.bottom() + 1 + 16) << "the panel follows its rows";
    EXPECT_EQ(popover.size(), content.view()->size());

    // The check mark of the selected row: 28 square at the trailing end.
    ASSERT_NE(row(content, 2)->checkmark, nullptr);
    const QRect mark = inRoot(content, row(content, 2)->checkmark);
    EXPECT_EQ(mark.size(), QSize(28, 28));
    EXPECT_EQ(mark.right(), content.view()->width() - 1 - 16);
    EXPECT_EQ(row(content, 2)->checkmark->strokeEnd(), 1.0);
}

TEST_F(MenuContentTest, WithoutATitleTheFirstRowStartsAtTheTopInset) {
    auto& content = show(Menu::create(std::nullopt, {MenuItem("Only")}));
    EXPECT_EQ(content.titleLabel(), nullptr);
    EXPECT_EQ(inRoot(content, row(content, 0)).top(), 16);
    // Without an image the title starts at the left inset.
    EXPECT_FALSE(row(content, 0)->imageView()->isVisible());
    EXPECT_EQ(row(content, 0)->titleLabel()->mapTo(row(content, 0), QPoint(0, 0)).x(), 16);
}

TEST_F(MenuContentTest, OnlyTheSelectedItemsRowIsBuiltAsTheCurrentOne) {
    const MenuItem a("A", std::nullopt, nullptr, true), b("B", std::nullopt, nullptr, true);
    auto menu = Menu::create(std::nullopt, {a, b});
    menu->selectedId = b.id();
    auto& content = show(menu);
    const auto& look = *menu->configuration;
    EXPECT_EQ(row(content, 0)->titleLabel()->textColor(), look.textColor());
    EXPECT_EQ(row(content, 1)->titleLabel()->textColor(), look.highlightedTextColor());

    // Leaving the current row gives its title the selected tint, not the text colour.
    row(content, 1)->hoverControl()->mouseEntered();
    EXPECT_EQ(row(content, 1)->titleLabel()->textColor(), look.highlightedTextColor());
    row(content, 1)->hoverControl()->mouseExited();
    EXPECT_EQ(row(content, 1)->titleLabel()->textColor(), look.selectedImageTintColor());
    row(content, 0)->hoverControl()->mouseEntered();
    row(content, 0)->hoverControl()->mouseExited();
    EXPECT_EQ(row(content, 0)->titleLabel()->textColor(), look.textColor());
}

TEST_F(MenuContentTest, AClickOnARowBehindSeparatorsReportsItsOwnItem) {
    std::vector<QString> ran;
    const MenuItem third("Third", std::nullopt, nullptr, false, [&] { ran.push_back("Third"); });
    auto menu = Menu::create(std::nullopt, {MenuItem::separator(), MenuItem::separator(), third});
    auto& content = show(menu);
    row(content, 2)->hoverControl()->mouseUp();
    advance(0.15);
    EXPECT_EQ(ran, std::vector<QString>{"Third"});
    EXPECT_EQ(menu->selectedId, third.id());
    EXPECT_TRUE(popover.isShown()) << "the item does not close its popover";

    // A view that is not a row of this content is ignored.
    QWidget stranger;
    content.menuElementDidClick(&stranger);
    EXPECT_EQ(menu->selectedId, third.id());
}

TEST_F(MenuContentTest, AnAutoClosingRowClosesThePopoverBeforeItsActionAndTellsTheMenuAfter) {
    std::shared_ptr<Menu> menu;
    std::vector<std::string> order;
    const MenuItem item("Close", std::nullopt, nullptr, false,
                        [&] {
                            order.push_back(popover.isShown() ? "action, shown" : "action, closed");
                            order.push_back(menu->selectedId ? "selected" : "not selected");
                        },
                        std::nullopt, nullptr, true);
    menu = Menu::create(std::nullopt, {item});
    auto& content = show(menu);
    row(content, 0)->hoverControl()->mouseUp();
    advance(0.15);
    EXPECT_EQ(order, (std::vector<std::string>{"action, closed", "not selected"}));
    EXPECT_EQ(menu->selectedId, item.id());
}

TEST_F(MenuContentTest, ADisabledRowIsHalfTransparentAndDoesNothing) {
    int runs = 0;
    auto sub = Menu::create(std::nullopt, {MenuItem("inner")});
    MenuItem item("Off", std::nullopt, nullptr, false, [&] { ++runs; }, std::nullopt, sub);
    item.isEnabled = false;
    auto& content = show(Menu::create(std::nullopt, {item}));
    auto* element = row(content, 0);
    EXPECT_DOUBLE_EQ(alphaValue(element), 0.5);
    element->hoverControl()->mouseEntered();
    element->hoverControl()->mouseUp();
    advance(0.3);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(element->popover, nullptr);
    EXPECT_EQ(element->hoverControl()->hoverFillColor().alpha(), 0);
}

TEST_F(MenuContentTest, HoveringASiblingClosesTheOpenSubmenu) {
    auto sub = Menu::create(std::nullopt, {MenuItem("inner")});
    auto& content = show(Menu::create(
        std::nullopt, {MenuItem("A", std::nullopt, nullptr, false, nullptr, std::nullopt, sub), MenuItem("B")}));
    auto* a = row(content, 0);
    a->hoverControl()->mouseEntered();
    ASSERT_NE(a->popover, nullptr);
    EXPECT_TRUE(a->popover->isShown());
    EXPECT_EQ(a->popover->behavior(), Popover::Behavior::transient);
    EXPECT_EQ(a->popover->x(), a->window()->frameGeometry().right() + 1);  // beside its panel
    Popover* first = a->popover.get();

    // Leaving A for its own submenu keeps it open.
    a->hoverControl()->mouseExited();
    EXPECT_EQ(a->popover.get(), first);
    row(content, 1)->hoverControl()->mouseEntered();
    EXPECT_EQ(a->popover, nullptr);
    a->hoverControl()->mouseEntered();
    ASSERT_NE(a->popover, nullptr);
    EXPECT_TRUE(a->popover->isShown());

    // A submenu of a submenu opens from the submenu's row.
    auto deeper = Menu::create(std::nullopt, {MenuItem("deepest")});
    auto middle = Menu::create(std::nullopt, {MenuItem("Deeper", std::nullopt, nullptr, false, nullptr, std::nullopt, deeper)});
    auto& outer = show(Menu::create(std::nullopt, {MenuItem("Middle", std::nullopt, nullptr, false, nullptr, std::nullopt, middle)}));
    row(outer, 0)->hoverControl()->mouseEntered();
    auto& inner = *row(outer, 0)->popover->contentViewController();
    row(inner, 0)->hoverControl()->mouseEntered();
    ASSERT_NE(row(inner, 0)->popover, nullptr);
    EXPECT_EQ(row(inner, 0)->popover->contentViewController()->menuItems.at(0).title, "deepest");
}

TEST_F(MenuContentTest, ACustomViewRowShowsTheViewAndOutlivesTheRow) {
    auto custom = std::make_shared<QWidget>();
    custom->setFixedSize(50, 40);
    auto menu = Menu::create(std::nullopt, {MenuItem::withCustomView(custom), MenuItem()});
    {
        auto& content = show(menu);
        EXPECT_EQ(inRoot(content, custom.get()).left(), 16);
        EXPECT_EQ(row(content, 0)->height(), 40);
        EXPECT_EQ(row(content, 0)->hoverControl(), nullptr);
    }
    popover.setContentViewController(nullptr);
    EXPECT_EQ(custom->parentWidget(), nullptr);
    auto& again = show(menu);
    EXPECT_EQ(custom->parentWidget(), row(again, 0));
}

TEST_F(MenuContentTest, AnEmptyMenuShowsAnEmptyPanel) {
    auto& content = show(Menu::create());
    EXPECT_TRUE(content.menuElements.empty());
    EXPECT_EQ(content.view()->height(), 32);
}

TEST_F(MenuContentTest, TheDefaultLookDropsWheelEventsAndAFixedHeightScrolls) {
    std::vector<MenuItem> many;
    for (int i = 0; i < 12; ++i) many.emplace_back(QString("Item %1").arg(i));
    auto sendWheel = [](ScrollView* view) {
        QWheelEvent wheel(QPointF(10, 10), view->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(0, -120),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
    };
    {
        auto& content = show(Menu::create(std::nullopt, many));
        EXPECT_FALSE(content.scrollView()->isScrollingEnabled);
        EXPECT_FALSE(content.scrollView()->hasVerticalScroller());
        EXPECT_EQ(content.scrollView()->height(), 12 * 28);
        sendWheel(content.scrollView());
        EXPECT_EQ(content.scrollView()->verticalScrollBar()->value(), 0);
    }
    auto menu = Menu::create(std::nullopt, many, std::make_shared<ScrollingConfiguration>());
    auto& content = show(menu);
    EXPECT_TRUE(content.scrollView()->isScrollingEnabled);
    EXPECT_TRUE(content.scrollView()->hasVerticalScroller());
    EXPECT_EQ(content.scrollView()->height(), 100);
    EXPECT_EQ(content.view()->height(), 132);
    sendWheel(content.scrollView());
    EXPECT_GT(content.scrollView()->verticalScrollBar()->value(), 0);
    EXPECT_DOUBLE_EQ(content.scroller()->alphaValue(), 1.0);
    advance(1.25);
    EXPECT_DOUBLE_EQ(content.scroller()->alphaValue(), 0.3);
}

TEST_F(MenuContentTest, KeysMoveBetweenEnabledRowsOpenAndCloseSubmenusActivateAndEscapeCloses) {
    int clicked = 0;
    int disabledRuns = 0;
    auto sub = Menu::create(std::nullopt, {MenuItem("Inner one"), MenuItem("Inner two")});
    MenuItem disabled("Disabled", std::nullopt, nullptr, false, [&] { ++disabledRuns; });
    disabled.isEnabled = false;
    auto& content = show(Menu::create(
        std::nullopt, {MenuItem("First", std::nullopt, nullptr, false, [&] { ++clicked; }), MenuItem::separator(),
                       disabled, MenuItem("More", std::nullopt, nullptr, false, nullptr, std::nullopt, sub),
                       MenuItem("Last")}));
    popover.activateWindow();
    EXPECT_EQ(highlighted(content), "none");

    // Up and Down go round the rows that answer, past the separator and
    // the disabled row.
    const std::vector<std::pair<int, std::string>> steps{{Qt::Key_Down, "First"}, {Qt::Key_Down, "More"},
                                                     {Qt::Key_Down, "Last"},  {Qt::Key_Down, "First"},
                                                     {Qt::Key_Up, "Last"},    {Qt::Key_Up, "More"}};
    for (const auto& [key, title] : steps) {
        press(key);
        EXPECT_EQ(highlighted(content), title);
    }
    // Drawn as the pointer's highlight is.
    advance(MenuConfiguration().hoverAnimationDuration());
    EXPECT_EQ(row(content, 3)->hoverControl()->hoverFillColor(), MenuConfiguration().hoverColor());
    EXPECT_EQ(row(content, 4)->hoverControl()->hoverFillColor().alpha(), 0);
    EXPECT_EQ(row(content, 3)->popover, nullptr) << "moving onto a submenu's row does not open it";

    // Right opens the submenu with its first row highlighted and the keys
    // on it; Left closes it and gives them back.
    press(Qt::Key_Right);
    MenuElement* more = row(content, 3);
    ASSERT_TRUE(more->popover && more->popover->isShown());
    auto& inner = *more->popover->contentViewController();
    EXPECT_EQ(highlighted(inner), "Inner one");
    EXPECT_EQ(QApplication::activeWindow(), more->popover.get());
    press(Qt::Key_Down);
    EXPECT_EQ(highlighted(inner), "Inner two");
    press(Qt::Key_Left);
    EXPECT_FALSE(more->popover->isShown());
    EXPECT_TRUE(popover.isShown());
    EXPECT_EQ(QApplication::activeWindow(), &popover);
    EXPECT_EQ(highlighted(content), "More");
    press(Qt::Key_Left);
    EXPECT_TRUE(popover.isShown()) << "Left in the panel itself closes nothing";

    // Return on a submenu's row opens it; Escape closes the submenu, then the panel.
    press(Qt::Key_Return);
    ASSERT_TRUE(more->popover && more->popover->isShown());
    press(Qt::Key_Escape);
    EXPECT_FALSE(more->popover->isShown());
    EXPECT_TRUE(popover.isShown());
    press(Qt::Key_Escape);
    EXPECT_FALSE(popover.isShown());

    // A submenu the pointer opened goes first too, whichever window has the keys.
    auto& again = show(Menu::create(std::nullopt, {MenuItem("More", std::nullopt, nullptr, false, nullptr, std::nullopt, sub)}));
    popover.activateWindow();
    row(again, 0)->hoverControl()->mouseEntered();
    ASSERT_TRUE(row(again, 0)->popover && row(again, 0)->popover->isShown());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&popover, &escape);
    EXPECT_FALSE(row(again, 0)->popover->isShown());
    EXPECT_TRUE(popover.isShown());

    // Return runs the highlighted row as a click does, after the control's delay.
    auto& last = show(Menu::create(std::nullopt, {MenuItem("First", std::nullopt, nullptr, false, [&] { ++clicked; })}));
    popover.activateWindow();
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_EQ(clicked, 0);
    advance(Control::kClickActionDelay);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(disabledRuns, 0);
    EXPECT_EQ(highlighted(last), "none");
}

}  // namespace
