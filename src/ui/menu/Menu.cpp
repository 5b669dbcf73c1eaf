/*
 * The model behind a pop-up menu: an ordered list of items plus the id of the chosen one. Because
 * the choice is tracked by id, removing the chosen item clears it. Showing builds a fresh content
 * controller from the title, items, choice and configuration, makes this menu its delegate,
 * installs it in the caller's popover and fades the view in. A reported choice is recorded and
 * closes any adopted window. Closing fades that window out, then detaches it from its parent,
 * orders it out and releases its monitor and observer. Menus must live in a shared pointer,
 * because show and close rely on weak_from_this.
 */
#include "ui/menu/Menu.h"

#include <algorithm>
#include <string>

#include "display/EventMonitor.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"
#include "ui/menu/Animation.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/Popover.h"
#include "ui/menu/Window.h"

namespace ui {

// A menu with no title, no items and the default configuration.
std::shared_ptr<Menu> Menu::create() { return create(std::nullopt, {}, nullptr); }

std::shared_ptr<Menu> Menu::create(std::optional<QString> title, std::vector<MenuItem> items,
                                   std::shared_ptr<const Configuration> configuration) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<Menu> menu(new Menu());
    menu->title = std::move(title);
    menu->items_ = std::move(items);
    // A null configuration falls back to a default MenuConfiguration.
    menu->configuration = configuration ? std::move(configuration) : std::make_shared<MenuConfiguration>();
    return menu;
}

Menu::~Menu() { removeMonitors(); }

std::optional<MenuItem> Menu::item(int index) const {
    if (index < 0 || index >= numberOfItems()) return std::nullopt;
    // Returns a copy of the item. Any index outside 0 to count − 1 gives nothing.
    return items_[std::size_t(index)];
}

std::optional<MenuItem> Menu::itemWithTitle(const QString& wanted) const {
    // With duplicate titles, the earliest item wins.
    for (const auto& entry : items_)
        if (entry.title == wanted) return entry;
    return std::nullopt;
}

// The chosen id can name an item no longer in the list, in which case this gives nothing.
std::optional<MenuItem> Menu::selectedItem() const {
    if (!selectedId) return std::nullopt;
    for (const auto& entry : items_)
        if (entry.id() == *selectedId) return entry;
    return std::nullopt;
}

void Menu::addItem(MenuItem entry) { items_.push_back(std::move(entry)); }

// Appends copies in order, with no check for items already present.
void Menu::addItems(const std::vector<MenuItem>& entries) { items_.insert(items_.end(), entries.begin(), entries.end()); }

void Menu::insertItem(MenuItem entry, int index) {
    // With 3 items, index 3 appends and index 4 is refused.
    if (index < 0 || index > numberOfItems()) {
        QXLogger::log(OSLogType::Error, "Menu.insertItem: index " + std::to_string(index) + " is outside 0..." +
                                            std::to_string(numberOfItems()));
        return;
    }
    items_.insert(items_.begin() + index, std::move(entry));
}

void Menu::removeItem(int index) {
    // Unlike insertItem, an out-of-range index is ignored without a log entry.
    if (index < 0 || index >= numberOfItems()) return;
    const QUuid removed = items_[std::size_t(index)].id();
    items_.erase(items_.begin() + index);
    // Clears the choice only when it named the removed item.
    if (selectedId && *selectedId == removed) selectedId.reset();
}

void Menu::removeItem(const MenuItem& entry) {
    const QUuid removed = entry.id();
    // Matches by id, not by title, and removes every entry sharing that id.
    std::erase_if(items_, [&](const MenuItem& candidate) { return candidate.id() == removed; });
    if (selectedId && *selectedId == removed) selectedId.reset();
}

void Menu::removeAllItems() {
    items_.clear();
    selectedId.reset();
}

void Menu::setAllItemsEnabled(bool enabled) {
    for (auto& entry : items_) entry.isEnabled = enabled;
}

void Menu::selectItem(int index) {
    if (index < 0 || index >= numberOfItems()) return;
    // The choice is recorded before the action runs, so the action already sees it.
    selectedId = items_[std::size_t(index)].id();
    // A copy: the action may change the list.
    auto action = items_[std::size_t(index)].action;
    if (action) action();
}

void Menu::show(const std::vector<MenuItem>& shownItems, Popover& popover, bool animated) {
    // Each show builds a new controller from the current state. The delegate is weak, so the
    // controller does not keep the menu alive.
    auto controller = std::make_shared<ContentViewController>(title, shownItems, selectedId, configuration);
    controller->delegate = weak_from_this();
    popover.setContentViewController(controller);
    QWidget* view = controller->view();
    // Without animation, the view is simply made fully opaque.
    if (animated) fadeIn(view);
    else setAlphaValue(view, 1.0);
}

void Menu::close(bool animated) {
    // Without an adopted window there is nothing to close.
    if (!window_) return;
    QPointer<QWidget> faded(window_.data());
    std::weak_ptr<Menu> weak = weak_from_this();
    // The completion checks both the menu and the window, since either may be gone before the fade
    // ends.
    auto finish = [weak, faded] {
        if (auto self = weak.lock()) self->finishClosing(faded);
    };
    if (animated) fadeOut(window_, finish);
    else finish();
}

void Menu::didSelectItem(const QUuid& id) {
    // The choice is stored before closing, so it holds even when no window was adopted.
    selectedId = id;
    if (window_) close(true);
}

void Menu::adoptWindow(Window* window, std::shared_ptr<EventMonitor> localMonitor,
                       rt::ObserverToken lostFocusObserver) {
    window_ = window;
    localMonitor_ = std::move(localMonitor);
    lostFocusObserver_ = std::move(lostFocusObserver);
}

void Menu::fadeIn(QWidget* view) {
    // The view starts fully transparent, so the fade always begins from invisible.
    setAlphaValue(view, 0.0);
    animateAlpha(view, 1.0, configuration->animationDuration(), TimingFunction::named(TimingFunction::Name::easeIn));
}

void Menu::fadeOut(QWidget* window, std::function<void()> completion) {
    animateAlpha(window, 0.0, configuration->animationDuration(), TimingFunction::named(TimingFunction::Name::easeOut),
                 std::move(completion));
}

void Menu::finishClosing(QWidget* fadedWindow) {
    if (window_) {
        // The child link is removed only when the parent exists and the faded window still exists.
        if (auto* parent = window_->parentWindow(); parent && fadedWindow) parent->removeChildWindow(fadedWindow);
        window_->orderOut();
    }
    // Cleared even when the window was already destroyed, so window() and hasMonitors() report a
    // closed menu afterwards.
    window_ = nullptr;
    removeMonitors();
}

void Menu::removeMonitors() {
    if (localMonitor_) {
        // The monitor is stopped before its pointer is dropped, so it ends even if another owner
        // still holds it.
        localMonitor_->stop();
        localMonitor_.reset();
    }
    // Closing ends the observation then, not when the menu goes.
    lostFocusObserver_.remove();
}

}  // namespace ui
