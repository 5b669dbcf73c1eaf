/*
 * Paints one filled rounded rectangle over the widget's whole rect, antialiased, with its radius
 * and colour taken from the shared configuration.
 */
#include "ui/menu/RoundedRectangleView.h"

#include <QPainter>
#include <QPainterPath>

namespace ui {

RoundedRectangleView::RoundedRectangleView(const QRect& frame, std::shared_ptr<const Configuration> configuration,
                                           QWidget* parent)
    : QWidget(parent), configuration(std::move(configuration)) {
    setGeometry(frame);
}

void RoundedRectangleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Read at every paint rather than cached, so the next repaint shows the configuration's
    // current radius and colour.
    const double radius = configuration->cornerRadius();
    path.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(path, configuration->backgroundColor());
}

void RoundedRectangleView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

}  // namespace ui
