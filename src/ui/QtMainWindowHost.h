#pragma once

#include <memory>
#include <optional>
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

    // Where the glasses' display is a region of the one screen (the
    // simulated glasses), full screen means that region: the glasses' shape
    // fitted below the status item's window, so the status item, the only
    // control surface, stays visible and reachable.
    void setGlassesDisplaySize(QSize size) { glassesDisplaySize_ = size; }
    // The region of a screen's free area that shows a display of that size.
    static QRect glassesRegion(const QRect& available, QSize glassesDisplaySize);

    QMainWindow* window() const { return window_.get(); }
    QWidget* view() const { return view_; }

    static constexpr const char* kTitle = "Stereovane";
    static constexpr int kInitialWidth = 960;
    static constexpr int kInitialHeight = 540;

private:
    std::unique_ptr<QMainWindow> window_;
    std::optional<QSize> glassesDisplaySize_;
    // The window's place before it filled the glasses' region, while it does.
    std::optional<QRect> normalGeometry_;
    QPointer<QWidget> view_;
    // Views the frame players own: taken out of the window, never deleted by it.
    std::vector<QPointer<SBSFastView>> shown_;
};
