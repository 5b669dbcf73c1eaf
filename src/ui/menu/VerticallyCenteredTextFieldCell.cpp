/*
 * Paints the menu panel's one-line labels: either a text, elided at the right and centred
 * vertically, or a right-pointing chevron for a disclosure. A TextField holds a text or a
 * disclosure, not both, because setting one clears the other. Setters that change the measured
 * size drop the cached size hint so the next layout pass remeasures it, while colour and alignment
 * changes only repaint. paintEvent sends text through the cell's drawInterior and draws the
 * chevron itself, and both are boxed by drawingRect.
 */
#include "ui/menu/VerticallyCenteredTextFieldCell.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

// A text cell keeps this much room on each side of its text.
constexpr double kCellPadding = 2.0;
// The chevron of a submenu row, in pixels: as wide as the symbol, as high as a capital.
constexpr double kChevronWidth = 6.0;
constexpr double kChevronLineWidth = 1.5;

}  // namespace

QRectF VerticallyCenteredTextFieldCell::drawingRect(const QRectF& titleRect, double naturalHeight) {
    // The leftover height is split equally above and below. For example, a 20-high title rect at y
    // 0 with a text of natural height 14 gives y 3 and height 14. A text taller than the rect gets
    // a negative offset and spills over both edges.
    return {titleRect.x(), titleRect.y() + (titleRect.height() - naturalHeight) * 0.5, titleRect.width(),
            naturalHeight};
}

void VerticallyCenteredTextFieldCell::drawInterior(QPainter& painter, const QRectF& frame, const QString& text,
                                                   const QFont& font, const QColor& color,
                                                   Alignment alignment) const {
    const QFontMetricsF metrics(font);
    const QRectF titleRect = frame.adjusted(kCellPadding, 0, -kCellPadding, 0);
    const QRectF target = drawingRect(titleRect, metrics.height());
    // The text is elided to the padded width, so it never runs into the 2-pixel side padding.
    // AlignTop inside a box exactly one line high keeps the line centred.
    const QString shown = metrics.elidedText(text, Qt::ElideRight, titleRect.width());
    painter.setFont(font);
    painter.setPen(color);
    const Qt::Alignment flags = (alignment == Alignment::left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop;
    painter.drawText(target, int(flags) | Qt::TextSingleLine, shown);
}

TextField::TextField(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TextField::setStringValue(const QString& text) {
    text_ = text;
    disclosure_.reset();
    invalidateSize();
}

void TextField::setDisclosure(const Disclosure& disclosure) {
    disclosure_ = disclosure;
    text_.clear();
    invalidateSize();
}

void TextField::setFont(const QFont& font) {
    font_ = font;
    invalidateSize();
}

void TextField::setTextColor(const QColor& color) {
    color_ = color;
    update();
}

void TextField::invalidateSize() {
    sizeHint_.reset();
    updateGeometry();
    update();
}

QSize TextField::sizeHint() const {
    if (!sizeHint_) {
        const QFontMetricsF metrics(font_);
        // A disclosure measures as the 6-pixel chevron whatever the font, so it is ceil(6 + 4) =
        // 10 wide. The height is always the font's line height, so chevron rows and text rows
        // stand equally tall.
        const double width = disclosure_ ? kChevronWidth : metrics.horizontalAdvance(text_);
        sizeHint_ = QSize(int(std::ceil(width + 2 * kCellPadding)), int(std::ceil(metrics.height())));
    }
    return *sizeHint_;
}

// Layouts may shrink the label down to its padding, and the elision in drawInterior absorbs the
// lost width.
QSize TextField::minimumSizeHint() const { return {int(2 * kCellPadding), sizeHint().height()}; }

void TextField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!disclosure_) {
        cell_.drawInterior(painter, QRectF(rect()), text_, font_, color_, alignment_);
        return;
    }
    // The chevron: an open angle pointing right, as high as the font's capitals.
    const QFontMetricsF metrics(font_);
    const double height = metrics.capHeight();
    const QRectF box = VerticallyCenteredTextFieldCell::drawingRect(
        QRectF(alignment_ == Alignment::left ? kCellPadding : width() - kCellPadding - kChevronWidth, 0,
               kChevronWidth, this->height()),
        height);
    QPainterPath path;
    // The 1-pixel inset on each side keeps the round caps of the 1.5-wide pen inside the 6-pixel
    // box.
    path.moveTo(box.left() + 1, box.top());
    path.lineTo(box.right() - 1, box.center().y());
    path.lineTo(box.left() + 1, box.bottom());
    QPen pen(color_, kChevronLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPath(path);
}

}  // namespace ui
