#include "services/MainWindowToast.h"

void showToastInMainWindow(MainWindowToast& toast, const std::optional<std::string>& message, double duration,
                           ToastPosition position) {
    if (!toast.hasContentView()) return;
    toast.makeToast(message, duration, position);
}
