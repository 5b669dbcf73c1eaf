#pragma once

#include <memory>

#include <QWidget>

#include "ui/menu/Configuration.h"

namespace ui {

// Fills its bounds with a rounded rectangle in the configuration's
// background colour; redrawn whenever its frame changes.
class RoundedRectangleView : public QWidget {
public:
    RoundedRectangleView(const QRect& frame, std::shared_ptr<const Configuration> configuration,
                         QWidget* parent = nullptr);
    const std::shared_ptr<const Configuration> configuration;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace ui
