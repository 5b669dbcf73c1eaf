#include "services/MainWindowToast.h"

#include "platform/Platform.h"

namespace {

class NoMainWindow final : public MainWindowToast {
public:
    bool hasContentView() const override { return false; }
    void makeToast(const std::optional<std::string>&, double, ToastPosition) override {}
};

}  // namespace

std::shared_ptr<MainWindowToast> MainWindowToast::makeDefault() { return std::make_shared<NoMainWindow>(); }

void showToastInMainWindow(const std::optional<std::string>& message, double duration, ToastPosition position) {
    auto toast = platform::use<MainWindowToast>();
    if (!toast->hasContentView()) return;
    toast->makeToast(message, duration, position);
}
