/*
 * Builds one menu row. The row is either the item's custom view or an image, title, trailing
 * hot-key or disclosure label and optional check mark laid out side by side. In the second case a
 * Control lies beneath them, covering the whole row. The Control's hover callback drives
 * updateHover, which recolours title and images, clears sibling highlights, closes sibling
 * submenus and opens this row's submenu. Its action callback reaches performClick, which may close
 * the enclosing popover, runs the handler, then tells the delegate. Keyboard navigation uses the
 * same path through setHighlighted, which sets a flag so the submenu stays closed. MenuImageView
 * draws the row's image and tints template images.
 */
#include "ui/menu/MenuElement.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>

#include "ui/menu/Animation.h"
#include "ui/menu/CheckmarkView.h"
#include "ui/menu/ContentViewController.h"
#include "ui/menu/Control.h"
#include "ui/menu/Menu.h"
#include "ui/menu/VerticallyCenteredTextFieldCell.h"

namespace ui {

namespace {
constexpr double kDisabledAlpha = 0.5;
}

MenuImageView::MenuImageView(std::optional<MenuImage> image, QWidget* parent)
    : QWidget(parent), image_(std::move(image)) {
    // The image lets the pointer through, so hover and clicks reach the Control underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MenuImageView::setContentTintColor(const QColor& color) {
    tint_ = color;
    update();
}

// The image's natural size, or 0 by 0 without an image.
QSize MenuImageView::sizeHint() const { return image_ ? image_->image.size() : QSize(0, 0); }

void MenuImageView::paintEvent(QPaintEvent*) {
    if (!image_ || image_->image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF drawn = image_->image.size();
    // Fits inside the view, keeping the aspect ratio. A 32 by 16 image in a 16 by 16 view becomes
    // 16 by 8.
    if (scalesProportionally) drawn.scale(QSizeF(size()), Qt::KeepAspectRatio);
    // Centres the drawn size. In the example above the image sits at y 4.
    const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height());
    // A default QColor is invalid, so a template image with no tint set is drawn untinted.
    if (!image_->isTemplate || !tint_.isValid()) {
        painter.drawImage(target, image_->image);
        return;
    }
    // A template image is a shape: its alpha, filled with the tint.
    QImage shape(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    shape.setDevicePixelRatio(devicePixelRatioF());
    shape.fill(Qt::transparent);
    QPainter shapePainter(&shape);
    shapePainter.setRenderHint(QPainter::SmoothPixmapTransform);
    shapePainter.drawImage(target, image_->image);
    // SourceIn keeps the image's alpha and replaces its colour with the tint.
    shapePainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    shapePainter.fillRect(QRectF(QPointF(0, 0), QSizeF(size())), tint_);
    shapePainter.end();
    painter.drawImage(QPointF(0, 0), shape);
}

MenuElement::MenuElement(const MenuItem& item, bool isCurrent, std::shared_ptr<const Configuration> configuration,
                         QWidget* parent)
    : QWidget(parent), configuration(std::move(configuration)) {
    // The handler is never empty after construction.
    handler = item.action ? item.action : [] {};
    setAlphaValue(this, item.isEnabled ? 1.0 : kDisabledAlpha);
    // Custom-view rows skip setupViews. They get no hover control, so isHighlighted and
    // isInteractive are false and setHighlighted does nothing.
    if (item.customView) {
        setupCustomView(item.customView.get());
        // The shared pointer keeps the view alive with the item, and lets the destructor hand it
        // back.
        customView_ = item.customView;
    } else {
        setupViews(item, isCurrent);
    }
    subMenu = item.subMenu;
    autoCloseOnClicked = item.autoCloseOnClicked;
}

MenuElement::~MenuElement() {
    // The custom view belongs to the item, which may show it again.
    if (customView_ && customView_->parentWidget() == this) {
        customView_->hide();
        customView_->setParent(nullptr);
    }
}

void MenuElement::setupCustomView(QWidget* view) {
    const EdgeInsets insets = configuration->contentInsets();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(int(insets.left), 0, int(insets.right), 0);
    layout->setSpacing(0);
    view->setParent(this);
    // Left alignment puts the stretch after the view; any other alignment pushes the view to the
    // right.
    if (configuration->contentAlignment() == Alignment::left) {
        layout->addWidget(view);
        layout->addStretch(1);
    } else {
        layout->addStretch(1);
        layout->addWidget(view);
    }
    view->show();
}

TextField* MenuElement::makeLabel(const QString& text) {
    // Made inside the row: a widget moved into its parent later costs more events than one born there.
    auto* label = new TextField(this);
    label->setStringValue(text);
    label->setFont(configuration->itemFont());
    label->setTextColor(configuration->textColor());
    label->setAlignment(configuration->contentAlignment());
    return label;
}

// Styled like makeLabel, but shows a disclosure instead of text.
TextField* MenuElement::makeDisclosureLabel(const Disclosure& disclosure) {
    auto* label = new TextField(this);
    label->setDisclosure(disclosure);
    label->setFont(configuration->itemFont());
    label->setTextColor(configuration->textColor());
    label->setAlignment(configuration->contentAlignment());
    return label;
}

void MenuElement::setupViews(const MenuItem& item, bool isCurrent) {
    const bool imageLeft = configuration->imageAlignment() == Alignment::left;
    // The row's own layout is its stack; the hover control lies under it,
    // outside the layout, and takes the whole row.
    auto* stack = new QHBoxLayout();
    const EdgeInsets insets = configuration->contentInsets();
    stack->setContentsMargins(int(insets.left), 0, int(insets.right), 0);
    stack->setSpacing(int(configuration->itemSpacing()));

    imageView_ = new MenuImageView(item.image, this);
    // Only a left-side image scales to fit its box.
    imageView_->scalesProportionally = imageLeft;
    if (item.image && item.image->isTemplate) imageView_->setContentTintColor(configuration->imageTintColor());
    imageView_->setVisible(item.image.has_value());
    // A configured image size gives a square of that side. Otherwise the image keeps its natural
    // size, and a row without an image stays hidden.
    if (auto side = configuration->imageSize()) imageView_->setFixedSize(int(*side), int(*side));
    else if (item.image) imageView_->setFixedSize(item.image->image.size());

    titleLabel_ = makeLabel(item.title);
    if (imageLeft) stack->addWidget(imageView_, 0, Qt::AlignVCenter);
    // The title's stretch of 1 takes all width the other views leave.
    stack->addWidget(titleLabel_, 1);
    if (!imageLeft) stack->addWidget(imageView_, 0, Qt::AlignVCenter);
    // A hot key wins over a disclosure. MenuItem's constructor sets only one of them.
    if (item.hotKey) trailingLabel_ = makeLabel(*item.hotKey);
    else if (item.disclosure) trailingLabel_ = makeDisclosureLabel(*item.disclosure);
    if (trailingLabel_) stack->addWidget(trailingLabel_);

    // Exactly one of these is non-null, depending on the image side.
    MenuImageView* before = imageLeft ? imageView_ : nullptr;
    MenuImageView* after = imageLeft ? nullptr : imageView_;
    if (item.isSelected) {
        checkmark = new CheckmarkView(QRect(), configuration, this);
        // With the image on the left, the check mark ends the row. Otherwise it is inserted first,
        // ahead of the title.
        if (imageLeft) stack->addWidget(checkmark, 0, Qt::AlignVCenter);
        else stack->insertWidget(0, checkmark, 0, Qt::AlignVCenter);
        checkmark->animateCheckmark(0);
        if (before && item.image && item.image->isTemplate)
            before->setContentTintColor(isCurrent ? configuration->selectedImageTintColor()
                                                  : configuration->imageTintColor());
        // The current item shows its title in the highlighted text colour.
        titleLabel_->setTextColor(isCurrent ? configuration->highlightedTextColor() : configuration->textColor());
        if (configuration->isCheckmarkSizeFixed()) {
            const int side = int(configuration->checkmarkSize());
            checkmark->setFixedSize(side, side);
        }
    }

    hoverControl_ = makeHoverControl(titleLabel_, before, after, item.isEnabled, isCurrent);
    // Under the stack's views, whatever order they were made in.
    hoverControl_->lower();
    setLayout(stack);
    setFixedHeight(int(configuration->itemHeight()));
}

Control* MenuElement::makeHoverControl(TextField* title, MenuImageView* imageBefore, MenuImageView* imageAfter,
                                       bool isEnabled, bool isCurrent) {
    auto* control = new Control(*configuration, this);
    // A disabled Control ignores hover and clicks, so a disabled item stays inert.
    control->setEnabled(isEnabled);
    // Guarded pointers make both callbacks do nothing once the row or its labels are destroyed.
    QPointer<MenuElement> weak(this);
    QPointer<TextField> weakTitle(title);
    QPointer<MenuImageView> weakBefore(imageBefore);
    QPointer<MenuImageView> weakAfter(imageAfter);
    control->hover = [weak, weakTitle, weakBefore, weakAfter, isCurrent](bool hovered) {
        if (weak) weak->updateHover(hovered, weakTitle, weakBefore, weakAfter, isCurrent);
    };
    control->action = [weak] {
        if (weak) weak->menuElementClicked();
    };
    return control;
}

QSize MenuElement::sizeHint() const {
    if (!hoverControl_) return QWidget::sizeHint();
    // Rows with a hover control report the configured item height. Custom-view rows keep QWidget's
    // own hint.
    return {QWidget::sizeHint().width(), int(configuration->itemHeight())};
}

void MenuElement::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The Control is outside the layout, so it must be resized by hand to cover the whole row.
    if (hoverControl_) hoverControl_->setGeometry(rect());
}

void MenuElement::updateHover(bool hovered, TextField* title, MenuImageView* imageBefore, MenuImageView* imageAfter,
                              bool isCurrent) {
    // The siblings' submenus close before this row's opens: a compositor
    // that stacks submenus as pop-ups takes a new one only on top of the
    // last, and one highlight at a time, whether the pointer or the keys
    // moved it.
    if (auto* controller = ContentViewController::of(this)) {
        for (const auto& element : controller->menuElements) {
            auto* sibling = dynamic_cast<MenuElement*>(element.data());
            if (!sibling || sibling == this) continue;
            // Only a new highlight clears the others. Clearing a sibling calls back into its own
            // updateHover with hovered false.
            if (hovered && sibling->isHighlighted()) sibling->setHighlighted(false);
            if (!sibling->popover) continue;
            sibling->popover->performClose();
            // Dropping the handle also lets openSubMenu build a fresh popover next time.
            sibling->popover.reset();
        }
    }
    // A keyboard highlight never opens the submenu.
    if (hovered && !highlightingFromKeys_) openSubMenu();
    // While this row's submenu is open, its images keep the selected tint even after the pointer
    // leaves.
    const bool keepHighlight = popover != nullptr || hovered;
    if (title) {
        if (hovered) title->setTextColor(configuration->highlightedTextColor());
        else if (isCurrent) title->setTextColor(configuration->selectedImageTintColor());
        else title->setTextColor(configuration->textColor());
    }
    const QColor tint = keepHighlight || isCurrent ? configuration->selectedImageTintColor()
                                                   : configuration->imageTintColor();
    if (imageBefore) imageBefore->setContentTintColor(tint);
    if (imageAfter) imageAfter->setContentTintColor(tint);
}

void MenuElement::openSubMenu() {
    if (!subMenu) return;
    // Hovering again while the submenu is showing does not reopen it.
    if (popover && popover->isShown()) return;
    PopoverHandle opened(new Popover());
    subMenu->show(subMenu->items(), *opened, true);
    opened->setAnimates(false);
    opened->setBehavior(Popover::Behavior::transient);
    opened->setShouldHideAnchor(true);
    // The anchor is shifted left by kSubMenuOverlap. For a 200 px row its right edge lands at 184,
    // so the popover opened at that edge overlaps the row by 16 px.
    opened->show(rect().translated(-kSubMenuOverlap, 0), this, Popover::Edge::maxX);
    opened->activateWindow();
    // The handle is stored so siblings and later hovers can close it.
    popover = std::move(opened);
}

void MenuElement::setHighlighted(bool highlighted) {
    // Rows without a Control, or already in the requested state, are left alone.
    if (!hoverControl_ || highlighted == hoverControl_->isHighlighted()) return;
    // The flag is set only during the calls, which run updateHover synchronously through the hover
    // callback, so only that call skips the submenu.
    highlightingFromKeys_ = true;
    if (highlighted) hoverControl_->mouseEntered();
    else hoverControl_->mouseExited();
    highlightingFromKeys_ = false;
}

bool MenuElement::isHighlighted() const { return hoverControl_ && hoverControl_->isHighlighted(); }

bool MenuElement::isInteractive() const { return hoverControl_ && hoverControl_->isEnabled(); }

void MenuElement::performClick() {
    // The handler or the closing popover may destroy this row, so the delegate is told only if the
    // row still exists.
    QPointer<MenuElement> self(this);
    if (autoCloseOnClicked) {
        // Only the nearest Popover ancestor is closed, and it is closed before the handler runs.
        for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            if (auto* host = dynamic_cast<Popover*>(ancestor)) {
                host->performClose();
                break;
            }
        }
    }
    // A copy keeps the handler alive even if running it destroys the row.
    auto run = handler;
    if (run) run();
    if (!self) return;
    if (delegate) delegate->menuElementDidClick(this);
}

}  // namespace ui
