#pragma once

#include <memory>
#include <optional>
#include <string>

enum class ToastPosition { top, center, bottom };

// The shell's toast on the main window's content view. The shell installs
// it once it has a main window; with none installed toasts are not shown.
class MainWindowToast {
public:
    virtual ~MainWindowToast() = default;
    // False when the application has no main window with a content view.
    virtual bool hasContentView() const = 0;
    virtual void makeToast(const std::optional<std::string>& message, double duration, ToastPosition position) = 0;
};

// An application without a main window: toasts are not shown.
class NoMainWindowToast final : public MainWindowToast {
public:
    bool hasContentView() const override { return false; }
    void makeToast(const std::optional<std::string>&, double, ToastPosition) override {}
};

// Shows the toast on the main window's content view; does nothing when the
// application has no such window.
void showToastInMainWindow(MainWindowToast& toast, const std::optional<std::string>& message, double duration,
                           ToastPosition position);
