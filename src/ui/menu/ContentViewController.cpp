/*
 * Builds the widget tree of a menu panel's content and turns row clicks and keys into actions. The
 * constructor makes the root, a column widget and a scroll area with its own viewport and
 * scroller. The first call to view() runs viewDidLoad, which lays out the title and scroll area
 * and adds one widget per item to menuElements, in item order. A click maps back by that index to
 * the item's id for the delegate. keyDown moves the highlight among the interactive rows. The root
 * holds a back pointer, so of() finds the controller from any widget inside it.
 */
#include "ui/menu/ContentViewController.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "ui/menu/Control.h"
#include "ui/menu/MenuScroller.h"
#include "ui/menu/Popover.h"
#include "ui/menu/VerticallyCenteredTextFieldCell.h"

namespace ui {

namespace {

// The content's root: white at alpha 0.2 over the popover's panel.
class ContentRootView final : public QWidget {
public:
    // The root has no Qt parent; the controller deletes it in its destructor.
    explicit ContentRootView(ContentViewController* controller) : controller(controller) {}
    ContentViewController* const controller;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.2f));
    }
};

// The line of a separator row.
class SeparatorLine final : public QWidget {
public:
    explicit SeparatorLine(QColor color) : color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), color_);
    }

private:
    QColor color_;
};

// A scroll area as wide as its column (and its scroller) and as high as the
// configuration says, or as its column when it says nothing.
class PanelScrollView final : public ScrollView {
public:
    std::optional<double> contentHeight;
    // The scroller's width is added so it does not narrow the column. A 200×300 column with a
    // 12-wide scroller and a content height of 150 gives 212×150.
    QSize sizeHint() const override {
        const QSize column = widget() ? widget()->sizeHint() : QSize();
        const int scroller = hasVerticalScroller() ? verticalScrollBar()->sizeHint().width() : 0;
        const int height = contentHeight ? int(*contentHeight) : column.height();
        return {column.width() + scroller, height};
    }
    // The minimum equals the hint, so the layout cannot shrink the area below it.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

FlippedClipView::FlippedClipView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    setBackgroundRole(QPalette::NoRole);
}

ScrollView::ScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
}

void ScrollView::setHasVerticalScroller(bool has) {
    // Always on or always off, never shown only as needed.
    setVerticalScrollBarPolicy(has ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void ScrollView::wheelEvent(QWheelEvent* event) {
    if (isScrollingEnabled) {
        QScrollArea::wheelEvent(event);
        return;
    }
    // Dropped: the panel does not scroll, and nothing behind it does either.
    event->accept();
}

ContentViewController::ContentViewController(std::optional<QString> title, std::vector<MenuItem> items,
                                             std::optional<QUuid> selectedId,
                                             std::shared_ptr<const Configuration> configuration)
    : titleString(std::move(title)),
      menuItems(std::move(items)),
      configuration(configuration ? std::move(configuration) : std::make_shared<MenuConfiguration>()),
      selectedId(selectedId) {
    // Everything built below hangs off this root, so deleting it in the destructor frees the whole
    // tree.
    root_ = new ContentRootView(this);
    stackView_ = new QWidget(root_);
    stackView_->setAutoFillBackground(false);
    stackLayout_ = new QVBoxLayout(stackView_);
    stackLayout_->setContentsMargins(0, 0, 0, 0);
    stackLayout_->setSpacing(0);
    auto* scroll = new PanelScrollView();
    scroll->setParent(root_);
    scrollView_ = scroll;
    clipView_ = new FlippedClipView();
    // The clip view becomes the scroll area's viewport.
    scrollView_->setViewport(clipView_);
    scroller_ = new MenuScroller();
    scroller_->type = MenuScrollerType::vertical;
    // The scroll area takes ownership of the scroller it is given.
    scrollView_->setVerticalScrollBar(scroller_);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The panel takes the keys itself (its rows answer them): the scroll
    // area would take the arrows for scrolling.
    scrollView_->setFocusPolicy(Qt::NoFocus);
}

ContentViewController::~ContentViewController() { delete root_.data(); }

QWidget* ContentViewController::view() {
    if (!loaded_) {
        loaded_ = true;
        viewDidLoad();
    }
    return root_;
}

ContentViewController* ContentViewController::of(const QWidget* widget) {
    for (; widget; widget = widget->parentWidget())
        if (auto* root = dynamic_cast<const ContentRootView*>(widget)) return root->controller;
    return nullptr;
}

TextField* ContentViewController::makeTitleLabel(const QString& title) {
    auto* label = new TextField();
    label->setStringValue(title);
    label->setFont(configuration->titleFont());
    label->setTextColor(configuration->titleColor());
    label->setAlignment(configuration->contentAlignment());
    return label;
}

void ContentViewController::viewDidLoad() {
    const EdgeInsets insets = configuration->contentInsets();
    auto* layout = new QVBoxLayout(root_);
    // Only the top and bottom insets go on the root. The left and right insets apply to the title
    // row alone, and separators use their own padding.
    layout->setContentsMargins(0, int(insets.top), 0, int(insets.bottom));
    layout->setSpacing(0);
    if (titleString) {
        titleLabel_ = makeTitleLabel(*titleString);
        auto* titleRow = new QHBoxLayout();
        titleRow->setContentsMargins(int(insets.left), 0, int(insets.right), 0);
        titleRow->addWidget(titleLabel_);
        layout->addLayout(titleRow);
        layout->addSpacing(int(configuration->titleSpacing()));
    }
    const auto contentHeight = configuration->contentHeight();
    // Scrolling is on only with a fixed content height. Otherwise the area is as tall as the
    // column, and wheel events are dropped.
    scrollView_->isScrollingEnabled = contentHeight.has_value();
    // The cast holds because the constructor always makes a PanelScrollView.
    static_cast<PanelScrollView*>(scrollView_.data())->contentHeight = contentHeight;
    scrollView_->setWidget(stackView_);
    // The column is stretched to the viewport's width.
    scrollView_->setWidgetResizable(true);
    scrollView_->setHasVerticalScroller(contentHeight.has_value());
    // A fixed vertical policy makes the height follow sizeHint.
    scrollView_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(scrollView_);

    // Exactly one menuElements entry per item, separators included, keeps indices aligned with
    // menuItems for menuElementDidClick.
    for (const auto& item : menuItems) {
        if (item.isSeparator) addSeparator();
        else addItem(item, selectedId && *selectedId == item.id());
    }
}

void ContentViewController::addSeparator() {
    const auto horizontal = configuration->separatorHorizontalPadding();
    const auto vertical = configuration->separatorVerticalPadding();
    // The container carries the vertical padding and the outer layout the horizontal padding. The
    // container is what gets recorded, to hold the index.
    auto* container = new QWidget();
    auto* inner = new QVBoxLayout(container);
    inner->setContentsMargins(0, int(vertical.top), 0, int(vertical.bottom));
    inner->setSpacing(0);
    auto* line = new SeparatorLine(configuration->separatorColor());
    line->setFixedHeight(int(configuration->separatorHeight()));
    inner->addWidget(line);
    auto* inset = new QHBoxLayout();
    inset->setContentsMargins(int(horizontal.left), 0, int(horizontal.right), 0);
    inset->addWidget(container);
    stackLayout_->addLayout(inset);
    menuElements.emplace_back(container);
}

void ContentViewController::addItem(const MenuItem& item, bool isCurrent) {
    auto* element = new MenuElement(item, isCurrent, configuration, stackView_);
    element->delegate = this;
    stackLayout_->addWidget(element);
    menuElements.emplace_back(element);
}

void ContentViewController::menuElementDidClick(QWidget* element) {
    // A deleted element's QPointer compares as null, so it cannot match a live sender.
    auto found = std::find_if(menuElements.begin(), menuElements.end(),
                              [element](const QPointer<QWidget>& entry) { return entry == element; });
    if (found == menuElements.end()) return;
    const auto index = std::size_t(found - menuElements.begin());
    if (index >= menuItems.size()) return;
    // If the delegate is gone, the click is ignored.
    if (auto target = delegate.lock()) target->didSelectItem(menuItems[index].id());
}

std::vector<MenuElement*> ContentViewController::interactiveRows() const {
    std::vector<MenuElement*> rows;
    for (const auto& element : menuElements)
        if (auto* row = dynamic_cast<MenuElement*>(element.data()); row && row->isInteractive()) rows.push_back(row);
    return rows;
}

MenuElement* ContentViewController::highlightedRow() const {
    for (MenuElement* row : interactiveRows())
        if (row->isHighlighted()) return row;
    return nullptr;
}

void ContentViewController::openSubMenuFromKeys(MenuElement& row) {
    row.openSubMenu();
    // Only when the submenu actually showed does a Down go to its content, highlighting its first
    // row.
    if (!row.popover || !row.popover->isShown()) return;
    if (const auto& inner = row.popover->contentViewController()) inner->keyDown(Qt::Key_Down);
}

bool ContentViewController::keyDown(int key) {
    const std::vector<MenuElement*> rows = interactiveRows();
    MenuElement* current = highlightedRow();
    const auto at = std::find(rows.begin(), rows.end(), current);
    // An index of -1 means no row is highlighted.
    const std::ptrdiff_t index = at == rows.end() ? -1 : at - rows.begin();
    const auto count = std::ptrdiff_t(rows.size());
    switch (key) {
        case Qt::Key_Down:
            // With 3 rows, -1 goes to 0 and 2 wraps to 0.
            if (count) rows[std::size_t((index + 1) % count)]->setHighlighted(true);
            return true;
        case Qt::Key_Up:
            // With no row or the first row highlighted, the highlight moves to the last row; with
            // 3 rows, index 0 goes to 2.
            if (count) rows[std::size_t(index < 1 ? count - 1 : index - 1)]->setHighlighted(true);
            return true;
        case Qt::Key_Right:
            if (current && current->subMenu) openSubMenuFromKeys(*current);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Return with nothing highlighted is still consumed.
            if (!current) return true;
            if (current->subMenu) openSubMenuFromKeys(*current);
            // As a click does: the action follows after the control's delay.
            else current->hoverControl()->mouseUp();
            return true;
        default: return false;
    }
}

}  // namespace ui
