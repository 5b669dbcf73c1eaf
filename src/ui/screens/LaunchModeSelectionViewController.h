#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "runtime/NotificationCenter.h"
#include "ui/screens/ScreenServices.h"
#include "ui/screens/ScreenStyle.h"

class QLabel;
class QPushButton;
class ScreenRecorder;

// Whether any screen is exactly 3840 x 1080 points: the glasses' display in
// side-by-side 3D (any other screen of that size counts too).
bool hasSBSScreen(const std::shared_ptr<platform::DisplayServer>& displays);

// The last screen of the launch window: the choice between "Extended" and
// "Mirrored" and the "Launch" button, which makes sure the glasses show
// side-by-side 3D (switching them over the link and waiting for their 3D
// screen) and hands over to the pipeline.
class LaunchModeSelectionViewController final : public QWidget {
public:
    // Checks after a press: the first 0.2 s later, then one every 1.0 s up to
    // the count 15; the failure alert 0.5 s after the last one; after "OK"
    // one more check 0.1 s later.
    static constexpr double kFirstCheckDelay = 0.2;
    static constexpr double kCheckInterval = 1.0;
    static constexpr int kMaxRetryCount = 15;
    static constexpr double kFailureAlertDelay = 0.5;
    static constexpr double kPollAfterFailureDelay = 0.1;
    static constexpr int kSBSWidth = 3840;
    static constexpr int kSBSHeight = 1080;

    explicit LaunchModeSelectionViewController(ScreenServices services, QWidget* parent = nullptr);
    ~LaunchModeSelectionViewController() override;

    void extendedButtonClicked();
    void mirroredButtonClicked();
    void startButtonClicked();
    void checkGlass3DMode(int retryCount);
    void openLink();
    void startDummyRecorder();
    void stopDummyRecorder();
    // The screen capture of a launched conversion failed for the reason given.
    void showCaptureFailed(const std::string& reason);

    bool isExtendMode() const { return isExtendMode_; }
    const std::shared_ptr<ScreenRecorder>& dummyRecorder() const { return dummyRecorder_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QPushButton* extendedButton() const { return extendedButton_; }
    QPushButton* mirroredButton() const { return mirroredButton_; }
    QLabel* extendedLabel() const { return extendedLabel_; }
    QLabel* mirroredLabel() const { return mirroredLabel_; }
    screenstyle::ImageButton* startButton() const { return startButton_; }
    QPushButton* helpLink() const { return helpLink_; }
    QLabel* linkIcon() const { return linkIcon_; }

    // Whether the focus ring is drawn around the focused control: after the
    // focus came by the keyboard (Tab, Shift+Tab), not after a click.
    bool focusRingShown() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void viewDidLoad();
    void addHelpLink();
    void layOut();
    void updateSelectionBorders();
    void unmirrorGlassDisplay();
    void showEnable3DModeFailed();
    void pollGlass3DModeAfterFailure();
    void showMainWindowAndConnect();
    void setExtendMode(bool value);
    // Runs a step of the launch's checks after the delay, while the screen
    // exists and the program is not quitting.
    void afterDelay(double seconds, std::function<void(LaunchModeSelectionViewController&)> step);

    QPointer<QLabel> titleLabel_;
    QPointer<QPushButton> extendedButton_;
    QPointer<QPushButton> mirroredButton_;
    QPointer<QLabel> extendedLabel_;
    QPointer<QLabel> mirroredLabel_;
    QPointer<screenstyle::ImageButton> startButton_;
    QPointer<QPushButton> helpLink_;
    QPointer<QLabel> linkIcon_;
    // The cards, "Launch" and the help link: the controls Tab moves between.
    std::array<QWidget*, 4> focusableControls() const;
    // The focused one of them when the ring is shown.
    QWidget* ringedControl() const;
    bool keyboardFocus_ = false;
    bool isExtendMode_ = true;
    std::shared_ptr<ScreenRecorder> dummyRecorder_;
    // Counts stopDummyRecorder() calls, so a warm-up whose content query
    // answers after a stop makes no recorder.
    std::uint64_t warmUpStops_ = 0;
    bool quitting_ = false;
    rt::ObserverToken quitObserver_;
    ScreenServices services_;
};
