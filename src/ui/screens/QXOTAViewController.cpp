/*
 * Runs the firmware update in its own window. Opening the window builds a screen that gives a
 * forwarding delegate to a new update coordinator and starts it. Progress, success and failure
 * come back through that forwarder, and the final alert's first button closes the window through
 * QXOTAWindow. The window sits in one slot of the current runtime, so open reuses it, and a
 * glasses-disconnect notification brings it forward. Alerts and releases wait for later turns of
 * the main queue.
 */
#include "ui/screens/QXOTAViewController.h"

#include <cstdio>

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include "hid/QXGlass.h"
#include "hid/QXHIDNotifications.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "services/Dialogs.h"
#include "services/Localization.h"
#include "services/QXLogger.h"

// Forwards coordinator reports to the screen. The QPointer goes null once the screen widget is
// destroyed, so a report that arrives after that is dropped instead of reaching a freed object.
class QXOTAViewController::Delegate final : public QXGlassOTAControllerDelegate {
public:
    explicit Delegate(QXOTAViewController* screen) : screen_(screen) {}
    void otaControllerDidUpdateProgress(float progress) override {
        if (screen_) screen_->otaControllerDidUpdateProgress(progress);
    }
    void otaControllerDidSucceed() override {
        if (screen_) screen_->otaControllerDidSucceed();
    }
    void otaControllerDidFail() override {
        if (screen_) screen_->otaControllerDidFail();
    }

private:
    QPointer<QXOTAViewController> screen_;
};

QXOTAViewController::QXOTAViewController(std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)), delegate_(std::make_shared<Delegate>(this)) {
    auto glass = QXGlass::shared();
    // The coordinator gets the firmware and OSD images the glasses model holds now;
    // QXOTAWindow::open refuses to build this screen while the firmware image is empty.
    otaController_ = std::make_shared<QXGlassOTAController>(glass->firmwareData, glass->osdData);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 30, 40, 30);
    mainLabel_ = new QLabel(this);
    QFont headline = mainLabel_->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.4);
    headline.setBold(true);
    mainLabel_->setFont(headline);
    descLabel_ = new QLabel(this);
    descLabel_->setWordWrap(true);
    progressIndicator_ = new QProgressBar(this);
    progressIndicator_->setRange(0, 100);
    progressIndicator_->setValue(0);
    progressIndicator_->setTextVisible(false);
    label_ = new QLabel(this);
    layout->addWidget(mainLabel_);
    layout->addWidget(descLabel_);
    layout->addSpacing(12);
    layout->addWidget(progressIndicator_);
    layout->addWidget(label_);
    layout->addStretch(1);
    resize(480, 200);
    viewDidLoad();
}

QXOTAViewController::~QXOTAViewController() {
    // The coordinator's timers hold it weakly; without its screen it ends.
    if (otaController_) otaController_->delegate.reset();
}

void QXOTAViewController::viewDidLoad() {
    setWindowTitle(QString::fromStdString(localizedString("Firmware Update")));
    label_->setHidden(true);
    mainLabel_->setText(QString::fromStdString(localizedString("Updating Firmware...")));
    descLabel_->setText(
        QString::fromStdString(localizedString("Do not unplug the cable or quit the app until the update is complete.")));
    observers_.push_back(rt::Runtime::current().notificationCenter().addObserver(
        qxnotification::QXGlassDisconnectedNotification, [this](const rt::Notification&) { onGlassDisconnected(); }));
    // The delegate is set before startUpdate so that no report from the coordinator goes unheard.
    otaController_->delegate = delegate_;
    otaController_->startUpdate();
}

void QXOTAViewController::otaControllerDidUpdateProgress(float progress) {
    // Progress is a fraction: 0.4567 gives percent 45.67, the bar 46 (45.67 + 0.5 truncated) and
    // the label text "45.67 %  ".
    const float percent = progress * 100;
    progressIndicator_->setValue(static_cast<int>(percent + 0.5f));
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%  ", static_cast<double>(percent));
    label_->setText(QString::fromLatin1(text));
}

void QXOTAViewController::otaControllerDidSucceed() {
    progressIndicator_->setValue(100);
    analyticsEvents().logEventWithName("OTASucceed", {});
    // The alert runs on a later turn: the coordinator's report is still on
    // the stack, and the alert's answer releases this screen.
    rt::Runtime::current().main().async([dialogs = dialogs_] {
        // Not localised: the text stays in English in every language.
        const auto answer = dialogs->runModal(Alert{kSuccessText, "", AlertStyle::informational, {"OK"}});
        // The lambda captures only the dialogs and not the screen, which QXOTAWindow::close
        // releases. Any answer other than the first button, including no answer at all, leaves the
        // window open.
        if (answer != std::size_t{0}) return;
        QXOTAWindow::close();
        // The new firmware versions are read again.
        QXGlass::shared()->sendGetGlassInfo();
    });
}

void QXOTAViewController::otaControllerDidFail() {
    analyticsEvents().logEventWithName("OTAFailed", {});
    rt::Runtime::current().main().async([dialogs = dialogs_] {
        const auto answer = dialogs->runModal(
            Alert{localizedString("Update failed. Please try again."), "", AlertStyle::informational,
                  {localizedString("OK")}});
        if (answer == std::size_t{0}) QXOTAWindow::close();
    });
}

void QXOTAViewController::onGlassDisconnected() {
    // The update goes on: the coordinator's time-outs end it.
    QXOTAWindow::bringToFront();
}

namespace {

// Holds the one window. It is reached through the current runtime's shared storage, so each
// runtime has its own slot.
struct OTAWindowSlot {
    std::shared_ptr<QXOTAViewController> window;
};

OTAWindowSlot& otaWindow() { return *rt::Runtime::current().shared<OTAWindowSlot>(); }

// Centres by frame size within the available area: an area centre of (960, 540) and a frame of
// 480×200 give a top-left of (720, 440).
void centre(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize size = window->frameGeometry().size();
    window->move(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
}

}  // namespace

bool QXOTAWindow::open(std::shared_ptr<Dialogs> dialogs) {
    auto& slot = otaWindow();
    // An open window is reused and the dialogs passed in go unused; the result is still true.
    if (slot.window) {
        bringToFront();
        return true;
    }
    if (QXGlass::shared()->firmwareData.empty()) {
        OTALogger::log(OSLogType::Info, "QXOTAWindow.open(): no firmware to update with");
        return false;
    }
    // Building the screen starts the update, so the window is made only once firmware is known to
    // be present.
    slot.window = std::make_shared<QXOTAViewController>(std::move(dialogs));
    centre(slot.window.get());
    slot.window->show();
    slot.window->raise();
    slot.window->activateWindow();
    return true;
}

QXOTAViewController* QXOTAWindow::current() { return otaWindow().window.get(); }

void QXOTAWindow::bringToFront() {
    auto* window = current();
    if (!window) return;
    window->show();
    window->raise();
    window->activateWindow();
    centre(window);
}

void QXOTAWindow::close() {
    auto& slot = otaWindow();
    if (!slot.window) return;
    // Moving the reference out empties the slot before the widget closes, so a call to open,
    // current or close made meanwhile sees no window.
    auto closing = std::move(slot.window);
    slot.window.reset();
    closing->close();
    // Released once whatever called in here has returned.
    rt::Runtime::current().main().async([closing] {});
}
