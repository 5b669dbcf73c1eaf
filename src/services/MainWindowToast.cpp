#include "services/MainWindowToast.h"

#include "platform/Platform.h"

void showToastInMainWindow(const std::optional<std::string>& message, double duration, ToastPosition position) {
    auto toast = platform::use<MainWindowToast>();
    if (!toast->hasContentView()) return;
    toast->makeToast(message, duration, position);
}
