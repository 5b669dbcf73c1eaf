#pragma once

#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "hid/ota/QXGlassOTAController.h"
#include "runtime/NotificationCenter.h"
#include "ui/screens/ScreenStyle.h"

class Dialogs;

class QLabel;
class QProgressBar;

// The content of the firmware-update window: starts the update of the
// glasses with the firmware the glasses model holds once it is shown, shows
// the bar, and ends with an alert that says how the update went; the alert's
// button closes the window the shell holds (see QXOTAWindow).
class QXOTAViewController final : public QWidget {
public:
    static constexpr const char* kSuccessText = "Fireware update succeeded";

    // The outcome is told through the dialogs given.
    explicit QXOTAViewController(std::shared_ptr<Dialogs> dialogs, QWidget* parent = nullptr);
    ~QXOTAViewController() override;

    // QXGlassOTAControllerDelegate, reached through a forwarder the
    // coordinator holds weakly.
    void otaControllerDidUpdateProgress(float progress);
    void otaControllerDidSucceed();
    void otaControllerDidFail();
    void onGlassDisconnected();

    QProgressBar* progressIndicator() const { return progressIndicator_; }
    QLabel* mainLabel() const { return mainLabel_; }
    QLabel* descLabel() const { return descLabel_; }
    QLabel* label() const { return label_; }
    const std::shared_ptr<QXGlassOTAController>& otaController() const { return otaController_; }

private:
    class Delegate;
    void viewDidLoad();

    QPointer<QProgressBar> progressIndicator_;
    QPointer<QLabel> mainLabel_;
    QPointer<QLabel> descLabel_;
    QPointer<QLabel> label_;
    std::shared_ptr<QXGlassOTAController> otaController_;
    std::shared_ptr<Dialogs> dialogs_;
    std::shared_ptr<Delegate> delegate_;
    std::vector<rt::ObserverToken> observers_;
};

// The one firmware-update window of the application (the shell's
// otaWindow): opened by the shell while the glasses model holds firmware,
// brought forward when the glasses are unplugged, closed by the screen's
// final alert. State of the current runtime; main queue only.
class QXOTAWindow {
public:
    // Opens the window and starts the update, or brings an open one to the
    // front; false, and nothing opened, while the glasses model holds no
    // firmware image. The window tells the outcome through the dialogs.
    static bool open(std::shared_ptr<Dialogs> dialogs);
    // The window held, or none.
    static QXOTAViewController* current();
    // Brings the held window to the front as key window, centred on its screen.
    static void bringToFront();
    // Closes the held window and clears the reference; the window itself is
    // released on a later turn of the main queue.
    static void close();
};
