/*
 * Builds menu item values. Each item made by the main constructor gets a fresh random id, which
 * Menu uses to track the chosen item and removals. An item with a submenu gets a chevron
 * disclosure and drops any hot key. The separator and custom-view factories start from a default
 * item, and debugDescription labels an item for logs.
 */
#include "ui/menu/MenuItem.h"

namespace ui {

MenuItem::MenuItem(QString title, std::optional<MenuImage> image, std::shared_ptr<QWidget> customView,
                   bool isSelected, std::function<void()> action, std::optional<QString> hotKey,
                   std::shared_ptr<Menu> subMenu, bool autoCloseOnClicked)
    : action(std::move(action)),
      title(std::move(title)),
      image(std::move(image)),
      isSelected(isSelected),
      customView(std::move(customView)),
      subMenu(std::move(subMenu)),
      autoCloseOnClicked(autoCloseOnClicked),
      id_(QUuid::createUuid()) {
    // A row shows either a hot key or a submenu arrow, never both.
    if (this->subMenu) {
        disclosure = Disclosure{QString::fromLatin1(kChevronSymbol)};
    } else {
        // The hot key is kept only when there is no submenu.
        this->hotKey = std::move(hotKey);
    }
}

MenuItem MenuItem::separator() {
    MenuItem item;
    item.isSeparator = true;
    return item;
}

MenuItem MenuItem::withCustomView(std::shared_ptr<QWidget> customView) {
    MenuItem item;
    item.customView = std::move(customView);
    return item;
}

QString MenuItem::debugDescription() const {
    if (isSeparator) return QStringLiteral("separator");
    // The id is printed in upper case without braces.
    return QStringLiteral("title: ") + title + QStringLiteral(", id: ") +
           id_.toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace ui
