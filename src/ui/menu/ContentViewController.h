#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QScrollArea>
#include <QUuid>
#include <QWidget>

#include "ui/menu/Configuration.h"
#include "ui/menu/Menu.h"
#include "ui/menu/MenuElement.h"
#include "ui/menu/MenuItem.h"
#include "ui/menu/MenuScroller.h"
#include "ui/menu/VerticallyCenteredTextFieldCell.h"

class QVBoxLayout;

namespace ui {


// The clip view of the panel's scroll area; y grows downwards, so the
// column starts at the top, and it draws no background.
class FlippedClipView : public QWidget {
public:
    explicit FlippedClipView(QWidget* parent = nullptr);
    bool isFlipped() const { return true; }
};

// The panel's scroll area: passes wheel events on only while scrolling is
// enabled, and drops them otherwise.
class ScrollView : public QScrollArea {
public:
    explicit ScrollView(QWidget* parent = nullptr);
    bool isScrollingEnabled = true;
    void setHasVerticalScroller(bool has);
    bool hasVerticalScroller() const { return verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff; }

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// The content of a shown menu: an optional title over a column of rows (one
// per item, a thin line for separators) in a scroll area. Built once per
// showing; a row click becomes an item id for the delegate.
class ContentViewController : public MenuElementDelegate {
public:
    ContentViewController(std::optional<QString> title, std::vector<MenuItem> items, std::optional<QUuid> selectedId,
                          std::shared_ptr<const Configuration> configuration);
    ~ContentViewController() override;

    // The root view; the first call loads it and builds the title and rows.
    QWidget* view();
    bool isViewLoaded() const { return loaded_; }

    // The controller whose view holds the widget, found by walking its parents.
    static ContentViewController* of(const QWidget* widget);

    std::weak_ptr<ContentViewControllerDelegate> delegate;
    const std::optional<QString> titleString;
    const std::vector<MenuItem> menuItems;
    const std::shared_ptr<const Configuration> configuration;
    std::vector<QPointer<QWidget>> menuElements;
    const std::optional<QUuid> selectedId;

    QWidget* stackView() const { return stackView_; }
    FlippedClipView* clipView() const { return clipView_; }
    ScrollView* scrollView() const { return scrollView_; }
    MenuScroller* scroller() const { return scroller_; }
    TextField* titleLabel() const { return titleLabel_; }

    virtual void addSeparator();
    virtual void addItem(const MenuItem& item, bool isCurrent);
    virtual TextField* makeTitleLabel(const QString& title);
    void menuElementDidClick(QWidget* element) override;

    // The menu's keys, on the rows: Up and Down move the highlight between
    // the rows that answer (wrapping round), Right opens the highlighted
    // row's submenu with its first row highlighted, and Return does that or
    // clicks the row. False for a key it leaves to the panel (Escape, Left).
    bool keyDown(int key);
    MenuElement* highlightedRow() const;

private:
    void viewDidLoad();
    std::vector<MenuElement*> interactiveRows() const;
    void openSubMenuFromKeys(MenuElement& row);

    QPointer<QWidget> root_;
    QPointer<QWidget> stackView_;
    QVBoxLayout* stackLayout_ = nullptr;
    QPointer<FlippedClipView> clipView_;
    QPointer<ScrollView> scrollView_;
    QPointer<MenuScroller> scroller_;
    QPointer<TextField> titleLabel_;
    bool loaded_ = false;
};

}  // namespace ui
