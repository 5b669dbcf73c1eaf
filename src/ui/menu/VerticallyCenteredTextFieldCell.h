#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "ui/menu/Configuration.h"
#include "ui/menu/MenuItem.h"

class QPainter;

namespace ui {

// Draws a label's one line of text centred vertically in its frame,
// truncated at the tail when it does not fit.
class VerticallyCenteredTextFieldCell {
public:
    // The rectangle the text is drawn into: the title rectangle's x and
    // width, the text's natural height, centred on the title rectangle.
    static QRectF drawingRect(const QRectF& titleRect, double naturalHeight);
    void drawInterior(QPainter& painter, const QRectF& frame, const QString& text, const QFont& font,
                      const QColor& color, Alignment alignment) const;
};

// A label of the menu panel (not editable, no border, no background), drawn
// through a vertically centred cell. It shows a text or a disclosure symbol.
class TextField : public QWidget {
public:
    explicit TextField(QWidget* parent = nullptr);

    void setStringValue(const QString& text);
    const QString& stringValue() const { return text_; }
    void setDisclosure(const Disclosure& disclosure);
    const std::optional<Disclosure>& disclosure() const { return disclosure_; }
    void setFont(const QFont& font);
    const QFont& font() const { return font_; }
    void setTextColor(const QColor& color);
    const QColor& textColor() const { return color_; }
    void setAlignment(Alignment alignment) { alignment_ = alignment; update(); }
    Alignment alignment() const { return alignment_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void invalidateSize();

    VerticallyCenteredTextFieldCell cell_;
    // Measuring the text shapes it: done once per text and font, not at every layout pass.
    mutable std::optional<QSize> sizeHint_;
    QString text_;
    std::optional<Disclosure> disclosure_;
    QFont font_;
    QColor color_{Qt::black};
    Alignment alignment_ = Alignment::left;
};

}  // namespace ui
