#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "ui/menu/Configuration.h"
#include "ui/menu/MenuItem.h"
#include "ui/menu/Popover.h"

namespace ui {

class CheckmarkView;
class Control;
class Menu;
class TextField;

// Told after every click on a row.
class MenuElementDelegate {
public:
    virtual ~MenuElementDelegate() = default;
    virtual void menuElementDidClick(QWidget* element) = 0;
};

// The image of a row: drawn scaled proportionally into its bounds; a
// template image is drawn as a shape in the content tint.
class MenuImageView : public QWidget {
public:
    explicit MenuImageView(std::optional<MenuImage> image, QWidget* parent = nullptr);
    void setContentTintColor(const QColor& color);
    const QColor& contentTintColor() const { return tint_; }
    bool scalesProportionally = false;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<MenuImage> image_;
    QColor tint_;
};

// One row of the menu panel: image, title, hot-key text or submenu arrow
// and check mark over a hover control. While hovered it opens the item's
// submenu beside itself and closes its siblings' submenus; a click runs the
// item's action.
class MenuElement : public QWidget {
public:
    MenuElement(const MenuItem& item, bool isCurrent, std::shared_ptr<const Configuration> configuration,
                QWidget* parent = nullptr);
    ~MenuElement() override;

    std::function<void()> handler;
    MenuElementDelegate* delegate = nullptr;
    const std::shared_ptr<const Configuration> configuration;
    CheckmarkView* checkmark = nullptr;
    std::shared_ptr<Menu> subMenu;
    PopoverHandle popover;
    bool autoCloseOnClicked = false;

    virtual void setupCustomView(QWidget* view);
    virtual void setupViews(const MenuItem& item, bool isCurrent);
    virtual TextField* makeLabel(const QString& text);
    virtual TextField* makeDisclosureLabel(const Disclosure& disclosure);
    virtual Control* makeHoverControl(TextField* title, MenuImageView* imageBefore, MenuImageView* imageAfter,
                                      bool isEnabled, bool isCurrent);

    void menuElementClicked() { performClick(); }
    void performClick();
    void updateHover(bool hovered, TextField* title, MenuImageView* imageBefore, MenuImageView* imageAfter,
                     bool isCurrent);
    void openSubMenu();
    // The keys' highlight: as the pointer's, without opening the submenu
    // (Right or Return opens it). Rows without a hover control have none.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const;
    // The row answers a click or a key: it has a hover control, enabled.
    bool isInteractive() const;

    TextField* titleLabel() const { return titleLabel_; }
    TextField* trailingLabel() const { return trailingLabel_; }
    MenuImageView* imageView() const { return imageView_; }
    Control* hoverControl() const { return hoverControl_; }

    // How far a submenu's popover overlaps its row.
    static constexpr int kSubMenuOverlap = 16;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TextField* titleLabel_ = nullptr;
    TextField* trailingLabel_ = nullptr;
    MenuImageView* imageView_ = nullptr;
    Control* hoverControl_ = nullptr;
    std::shared_ptr<QWidget> customView_;
    bool highlightingFromKeys_ = false;
};

}  // namespace ui
