/*
 * Forwards main-window toast requests to the Qt toast functions, drawn over the stored content
 * view with the shared ToastManager settings.
 */
#include "ui/menu/QtMainWindowToast.h"

#include "ui/menu/Toast.h"

namespace ui {

void QtMainWindowToast::makeToast(const std::optional<std::string>& message, double duration, ToastPosition position) {
    // The QPointer is cleared when the view is destroyed, so a request afterwards is dropped.
    if (!contentView_) return;
    std::optional<QString> text;
    if (message) text = QString::fromStdString(*message);
    ui::makeToast(contentView_, text, duration, position, std::nullopt, std::nullopt, ToastManager::shared().style);
}

void QtMainWindowToast::showWithSharedSettings(const std::string& message) {
    const auto& manager = ToastManager::shared();
    makeToast(message, manager.duration, manager.position);
}

}  // namespace ui
