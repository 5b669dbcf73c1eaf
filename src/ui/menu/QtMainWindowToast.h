#pragma once

#include <QPointer>
#include <QWidget>

#include "services/MainWindowToast.h"

namespace ui {

// The main window's toasts on Qt: the shell installs one with the main
// window's content view once it has that window.
class QtMainWindowToast final : public MainWindowToast {
public:
    explicit QtMainWindowToast(QWidget* contentView) : contentView_(contentView) {}

    bool hasContentView() const override { return !contentView_.isNull(); }
    // Shown with the shared toast style; a message that is absent shows nothing.
    void makeToast(const std::optional<std::string>& message, double duration, ToastPosition position) override;
    // With the shared duration, position and style, as the display code's toast is.
    void showWithSharedSettings(const std::string& message);

private:
    QPointer<QWidget> contentView_;
};

}  // namespace ui
