// The menu's model, its presentation in a popover and its own window's
// closing, on the offscreen platform and the virtual clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "support/TestWorld.h"
#include "ui/menu/Animation.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/Menu.h"
#include "ui/menu/Popover.h"
#include "ui/menu/Window.h"

namespace {

using ui::Menu;
using ui::MenuItem;

class MenuTest : public testsupport::WorldTest {
protected:
    ~MenuTest() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

std::vector<QString> titles(const Menu& menu) {
    std::vector<QString> out;
    for (const auto& item : menu.items()) out.push_back(item.title);
    return out;
}

TEST_F(MenuTest, ItemsAreReadByIndexAndTitleAndOutOfRangeReadsNothing) {
    auto menu = Menu::create();
    EXPECT_EQ(menu->numberOfItems(), 0);
    EXPECT_FALSE(menu->item(0));
    menu->addItems({MenuItem("A"), MenuItem("B"), MenuItem("B")});
    menu->addItem(MenuItem("C"));
    EXPECT_EQ(menu->numberOfItems(), 4);
    EXPECT_FALSE(menu->item(-1));
    EXPECT_FALSE(menu->item(4));
    EXPECT_EQ(menu->item(3)->title, "C");
    EXPECT_EQ(menu->itemWithTitle("B")->id(), menu->item(1)->id());
    EXPECT_FALSE(menu->itemWithTitle("b"));
}

TEST_F(MenuTest, InsertingOutsideZeroToCountChangesNothing) {
    auto menu = Menu::create(std::nullopt, {MenuItem("A"), MenuItem("B")});
    menu->insertItem(MenuItem("first"), 0);
    menu->insertItem(MenuItem("last"), 3);
    menu->insertItem(MenuItem("far"), 5);
    menu->insertItem(MenuItem("negative"), -1);
    EXPECT_EQ(titles(*menu), (std::vector<QString>{"first", "A", "B", "last"}));
}

TEST_F(MenuTest, RemovingTheCurrentItemClearsTheSelection) {
    const MenuItem a("A"), b("B");
    auto menu = Menu::create(std::nullopt, {a, b, a});
    EXPECT_FALSE(menu->selectedItem()) << "no selection yet, although items exist";

    menu->selectedId = a.id();
    menu->removeItem(b);
    EXPECT_EQ(menu->selectedId, a.id()) << "another item's removal keeps the selection";
    menu->removeItem(7);
    EXPECT_EQ(menu->numberOfItems(), 2);

    // Copies share the id: removing by item removes both.
    menu->removeItem(a);
    EXPECT_EQ(menu->numberOfItems(), 0);
    EXPECT_FALSE(menu->selectedId);

    menu->addItems({a, b});
    menu->selectedId = b.id();
    menu->removeItem(1);
    EXPECT_FALSE(menu->selectedId);
    menu->selectedId = a.id();
    menu->removeAllItems();
    EXPECT_FALSE(menu->selectedId);
    EXPECT_FALSE(menu->selectedItem());
}

TEST_F(MenuTest, SelectingRecordsTheItemAndRunsItsActionWithinRangeOnly) {
    int runs = 0;
    MenuItem counted("Count", std::nullopt, nullptr, false, [&] { ++runs; });
    auto menu = Menu::create(std::nullopt, {MenuItem("plain"), counted});
    menu->selectItem(2);
    menu->selectItem(-1);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(menu->selectedId);
    menu->selectItem(1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(menu->selectedItem()->title, "Count");
    menu->selectItem(0);
    EXPECT_EQ(menu->selectedItem()->title, "plain");
}

TEST_F(MenuTest, EnableAndDisableAllRebuildEveryItem) {
    auto menu = Menu::create(std::nullopt, {MenuItem("A"), MenuItem::separator(), MenuItem("B")});
    menu->disableAllItems();
    for (const auto& item : menu->items()) EXPECT_FALSE(item.isEnabled);
    menu->enableAllItems();
    for (const auto& item : menu->items()) EXPECT_TRUE(item.isEnabled);
}

TEST_F(MenuTest, ItemsOfASubmenuCarryTheArrowAndNoHotKey) {
    auto sub = Menu::create(std::nullopt, {MenuItem("inner")});
    const MenuItem withSub("Sub", std::nullopt, nullptr, false, nullptr, QString("⌘K"), sub);
    EXPECT_FALSE(withSub.hotKey);
    ASSERT_TRUE(withSub.disclosure);
    EXPECT_EQ(withSub.disclosure->symbolName, "chevron.right");
    const MenuItem withKey("Key", std::nullopt, nullptr, false, nullptr, QString("⌘K"));
    EXPECT_EQ(withKey.hotKey, QString("⌘K"));
    EXPECT_FALSE(withKey.disclosure);

    EXPECT_NE(MenuItem("Same").id(), MenuItem("Same").id());
    const MenuItem exit("Exit");
    EXPECT_EQ(exit.debugDescription(), "title: Exit, id: " + exit.id().toString(QUuid::WithoutBraces).toUpper());
    const auto separator = MenuItem::separator();
    EXPECT_EQ(separator.debugDescription(), "separator");
    EXPECT_TRUE(separator.isSeparator && separator.isEnabled && !separator.autoCloseOnClicked);
}

TEST_F(MenuTest, ShowingFadesTheContentInOverTheConfigurationsDuration) {
    auto menu = Menu::create(QString("Title"), {MenuItem("A")});
    ui::Popover popover;
    menu->show(popover, false);
    auto first = popover.contentViewController();
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(ui::alphaValue(first->view()), 1.0);
    EXPECT_EQ(first->titleString, QString("Title"));

    menu->selectedId = menu->item(0)->id();
    menu->show(popover, true);
    auto second = popover.contentViewController();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->selectedId, menu->selectedId) << "the current item is handed to every new content";
    EXPECT_DOUBLE_EQ(ui::alphaValue(second->view()), 0.0);
    advance(0.075);
    const double midway = ui::alphaValue(second->view());
    EXPECT_GT(midway, 0.0);
    EXPECT_LT(midway, 0.5) << "ease-in starts slowly";
    advance(0.075);
    EXPECT_DOUBLE_EQ(ui::alphaValue(second->view()), 1.0);
}

TEST_F(MenuTest, AChosenItemOnlyUpdatesTheSelectionWithoutAWindow) {
    const MenuItem a("A");
    auto menu = Menu::create(std::nullopt, {a});
    menu->didSelectItem(a.id());
    EXPECT_EQ(menu->selectedId, a.id());
    menu->close(true);
    EXPECT_EQ(menu->window(), nullptr);
}

TEST_F(MenuTest, ClosingFadesTheOwnWindowOutAndReleasesMonitorAndObserver) {
    auto menu = Menu::create(std::nullopt, {MenuItem("A")});
    auto configuration = menu->configuration;
    ui::Window parent(configuration);
    auto* child = new ui::Window(configuration);
    parent.addChildWindow(child);
    child->show();
    int observed = 0;
    auto token = runtime().notificationCenter().addObserver("lost focus", [&](const rt::Notification&) { ++observed; });
    menu->adoptWindow(child, nullptr, std::move(token));
    EXPECT_TRUE(menu->hasMonitors());

    menu->didSelectItem(menu->item(0)->id());
    advance(0.1);
    EXPECT_EQ(menu->window(), child) << "still fading";
    EXPECT_TRUE(child->isVisible());
    advance(0.05);
    drain();
    EXPECT_EQ(menu->window(), nullptr);
    EXPECT_FALSE(child->isVisible());
    EXPECT_EQ(child->parentWindow(), nullptr);
    EXPECT_FALSE(menu->hasMonitors());
    runtime().notificationCenter().post("lost focus");
    drain();
    EXPECT_EQ(observed, 0) << "the observer was removed";
    delete child;
}

TEST_F(MenuTest, AMenuReleasedWhileItsWindowFadesLeavesTheCompletionNothingToDo) {
    auto menu = Menu::create(std::nullopt, {MenuItem("A")});
    ui::Window window(menu->configuration);
    window.show();
    menu->adoptWindow(&window, nullptr, {});
    menu->close(true);
    menu.reset();
    advance(0.2);
    drain();
    EXPECT_TRUE(window.isVisible()) << "nobody is left to order the window out";
}

}  // namespace
