#pragma once

#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "ui/menu/Configuration.h"
#include "ui/menu/RoundedRectangleView.h"

namespace ui {

// A frameless window whose content always sits in a rounded background:
// the background view is installed once and later contents only swap the
// child inside it. Its frame and its content area coincide.
class Window : public QWidget {
public:
    explicit Window(std::shared_ptr<const Configuration> configuration);

    QWidget* contentView() const { return childContentView_; }
    void setContentView(QWidget* view);
    RoundedRectangleView* backgroundView() const { return backgroundView_; }
    static QRect frameRectForContentRect(const QRect& contentRect) { return contentRect; }
    bool accessibilityIsIgnored() const { return true; }

    Window* parentWindow() const { return parentWindow_; }
    void addChildWindow(Window* child);
    void removeChildWindow(QWidget* child);
    void orderOut() { hide(); }

    const std::shared_ptr<const Configuration> configuration;

private:
    QPointer<QWidget> childContentView_;
    QPointer<RoundedRectangleView> backgroundView_;
    QPointer<Window> parentWindow_;
    std::vector<QPointer<Window>> childWindows_;
};

}  // namespace ui
