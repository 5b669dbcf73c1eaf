#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QString>
#include <QUuid>
#include <QWidget>

namespace ui {

class Menu;

// An image of a row. A template image is drawn as a shape in the row's tint.
struct MenuImage {
    QImage image;
    bool isTemplate = false;
};

// The text attachment that stands after a title to mark a submenu: one
// symbol, drawn in the label's text colour.
struct Disclosure {
    QString symbolName;
};

// One entry of the menu panel, a value: copies share the id (and the views,
// submenu and action they point at).
struct MenuItem {
    MenuItem(QString title = {}, std::optional<MenuImage> image = std::nullopt,
             std::shared_ptr<QWidget> customView = nullptr, bool isSelected = false,
             std::function<void()> action = nullptr, std::optional<QString> hotKey = std::nullopt,
             std::shared_ptr<Menu> subMenu = nullptr, bool autoCloseOnClicked = false);
    static MenuItem separator();
    static MenuItem withCustomView(std::shared_ptr<QWidget> customView);

    const QUuid& id() const { return id_; }
    QString debugDescription() const;

    bool isEnabled = true;
    std::function<void()> action;
    QString title;
    std::optional<MenuImage> image;
    bool isSelected = false;
    // When set, the row shows this view and nothing else. The view outlives
    // the rows that show it: a row gives it back when it goes.
    std::shared_ptr<QWidget> customView;
    bool isSeparator = false;
    std::optional<QString> hotKey;
    std::optional<Disclosure> disclosure;
    std::shared_ptr<Menu> subMenu;
    bool autoCloseOnClicked = false;

private:
    QUuid id_;
};

// The symbol that marks a submenu.
inline constexpr const char* kChevronSymbol = "chevron.right";

}  // namespace ui
