#pragma once

#include <memory>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "capture/MainWindowHost.h"

class SBSFastView;

// The application's main window and its view, on Qt: the part of the
// application delegate that the capture pipeline uses.
class QtMainWindowHost final : public MainWindowHost {
public:
    QtMainWindowHost();
    ~QtMainWindowHost() override;

    bool hasWindow() const override { return window_ != nullptr; }
    std::optional<std::uint32_t> windowNumber() const override;
    platform::DisplayRect windowFrame() const override;
    void makeKeyAndOrderFront() override;
    void setFrameOrigin(platform::DisplayPoint origin) override;
    void toggleFullScreen() override;
    void removeContentSubviews() override;
    void close() override;
    bool addToMainView(const std::shared_ptr<StereoPairView>& view) override;

    QMainWindow* window() const { return window_.get(); }
    QWidget* view() const { return view_; }

    static constexpr int kInitialWidth = 960;
    static constexpr int kInitialHeight = 540;

private:
    std::unique_ptr<QMainWindow> window_;
    QPointer<QWidget> view_;
    // Views the frame players own: taken out of the window, never deleted by it.
    std::vector<QPointer<SBSFastView>> shown_;
};
