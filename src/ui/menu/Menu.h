#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QUuid>

#include "runtime/NotificationCenter.h"
#include "ui/menu/Configuration.h"
#include "ui/menu/MenuItem.h"
#include "ui/menu/Window.h"

class EventMonitor;
class QWidget;

namespace ui {

class Popover;

// Told which item of a shown menu the user chose.
class ContentViewControllerDelegate {
public:
    virtual ~ContentViewControllerDelegate() = default;
    virtual void didSelectItem(const QUuid& id) = 0;
};

// The model and presenter of the application's own pop-up menu: its items,
// the current item and its look. It draws nothing: showing hands the items
// to a new content controller in a host popover that the caller owns.
class Menu : public ContentViewControllerDelegate, public std::enable_shared_from_this<Menu> {
public:
    static std::shared_ptr<Menu> create();
    static std::shared_ptr<Menu> create(std::optional<QString> title, std::vector<MenuItem> items,
                                        std::shared_ptr<const Configuration> configuration = nullptr);
    ~Menu() override;

    const std::vector<MenuItem>& items() const { return items_; }
    int numberOfItems() const { return int(items_.size()); }
    std::optional<MenuItem> item(int index) const;
    std::optional<MenuItem> itemWithTitle(const QString& title) const;
    std::optional<MenuItem> selectedItem() const;
    void addItem(MenuItem item);
    void addItems(const std::vector<MenuItem>& items);
    // Inserts before the index. The index must lie in 0 ... count; one
    // outside is refused (nothing changes, the refusal is logged).
    void insertItem(MenuItem item, int index);
    void removeItem(int index);
    void removeItem(const MenuItem& item);
    void removeAllItems();
    void enableAllItems() { setAllItemsEnabled(true); }
    void disableAllItems() { setAllItemsEnabled(false); }
    void setAllItemsEnabled(bool enabled);
    void selectItem(int index);

    void show(const std::vector<MenuItem>& items, Popover& popover, bool animated);
    void show(Popover& popover, bool animated) { show(items_, popover, animated); }
    void close(bool animated);
    void didSelectItem(const QUuid& id) override;

    // The menu's own window while it is open as a child window, with the
    // local monitor and the lost-focus observer that come with it. Nothing
    // in the application opens one; whoever does hands them over here, and
    // closing releases them.
    void adoptWindow(Window* window, std::shared_ptr<EventMonitor> localMonitor,
                     rt::ObserverToken lostFocusObserver);
    Window* window() const { return window_; }
    bool hasMonitors() const { return localMonitor_ || lostFocusObserver_; }

    std::shared_ptr<const Configuration> configuration;
    std::optional<QUuid> selectedId;
    std::optional<QString> title;

    // The fades of the menu's content and window, on the configuration's duration.
    void fadeIn(QWidget* view);
    void fadeOut(QWidget* window, std::function<void()> completion);

private:
    Menu() = default;
    void finishClosing(QWidget* fadedWindow);
    void removeMonitors();

    std::vector<MenuItem> items_;
    QPointer<Window> window_;
    rt::ObserverToken lostFocusObserver_;
    std::shared_ptr<EventMonitor> localMonitor_;
};

}  // namespace ui
