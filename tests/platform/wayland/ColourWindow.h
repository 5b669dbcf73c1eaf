#pragma once

#include <QColor>
#include <QPainter>
#include <QWidget>

namespace waylandtest {

// A window of one colour: on a real desktop, what a screen cast is to show
// (sway tiles it over its output, or it is shown full screen there).
class ColourWindow : public QWidget {
public:
    QColor colour{0x20, 0xC0, 0x40};
    bool painted = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), colour);
        painted = true;
    }
};

}  // namespace waylandtest
