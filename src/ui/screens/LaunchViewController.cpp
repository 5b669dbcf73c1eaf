/*
 * Hosts the launch window and switches among three child screens laid over it: a permission screen
 * while screen capture is not allowed, a connection screen until both the glasses' display and
 * their USB link are present, and the launch-mode screen. viewDidLoad checks the capture
 * permission first. Only when it is granted does watchTheGlasses start, showing the connection
 * screen and subscribing to connect, disconnect, screen-change, wake and capture-failure
 * notifications, whose tokens go into observers_. An empty observers_ therefore marks that
 * watching has not begun. Each switch sets the fixed window size for that screen, and resizeEvent
 * makes every attached child fill the window.
 */
#include "ui/screens/LaunchViewController.h"

#include <algorithm>

#include <QLabel>
#include <QPalette>
#include <QResizeEvent>
#include <QScreen>

#include "capture/QXPipeLineManager.h"
#include "display/DisplayManager.h"
#include "display/DisplayShell.h"
#include "hid/QXHIDManager.h"
#include "hid/QXHIDNotifications.h"
#include "platform/CapturePermission.h"
#include "runtime/Runtime.h"
#include "services/Dialogs.h"
#include "services/Localization.h"
#include "services/QXLogger.h"
#include "ui/screens/AppShell.h"
#include "ui/screens/LaunchModeSelectionViewController.h"
#include "ui/screens/ShellNotifications.h"

namespace {

using screenstyle::outfitFont;
using screenstyle::imageNamed;
using screenstyle::kMediumFont;
using screenstyle::kRegularFont;

void info(const std::string& line) { QXLogger::log(OSLogType::Info, line); }

// Makes a label showing the named image scaled to the size, with the image name as its object
// name.
QLabel* imageView(QWidget* parent, const char* name, QSize size) {
    auto* view = new QLabel(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setPixmap(imageNamed(name, size));
    view->setScaledContents(true);
    view->resize(size);
    return view;
}

// Centres the child on the point.
void centreAt(QWidget* child, QPoint centre) {
    // Example: a 440 x 330 guide centred at (372, 297) is moved to (152, 132).
    child->move(centre.x() - child->width() / 2, centre.y() - child->height() / 2);
}

// The permission screen and the connection screen lay their parts out from
// their size, as constraints would.
class PermissionView final : public QWidget {
public:
    explicit PermissionView(QWidget* parent) : QWidget(parent) {}
    QLabel* background = nullptr;
    QLabel* icon = nullptr;
    QLabel* text = nullptr;
    QLabel* guide = nullptr;
    QLabel* reason = nullptr;
    screenstyle::ImageButton* button = nullptr;

    void layOut() {
        const int w = width(), h = height();
        background->setGeometry(rect());
        // The icon is 64 x 64 at (50, 32). The text starts 10 points to its right at x 124 and is
        // vertically centred on the icon's middle, y 64.
        icon->setGeometry(50, 32, 64, 64);
        // Falls back to 40 points when the label gives no height for a width.
        text->resize(320, text->heightForWidth(320) > 0 ? text->heightForWidth(320) : 40);
        text->move(icon->x() + icon->width() + 10, icon->y() + icon->height() / 2 - text->height() / 2);
        // The guide is centred horizontally at y 120, so its bottom is 381 and the reason starts
        // at 381 + 1 + 14 = 396.
        guide->setGeometry((w - 400) / 2, 120, 400, 262);
        // The reason between the guide and the button.
        const int reasonWidth = w - 2 * kReasonInset;
        reason->setGeometry(kReasonInset, guide->geometry().bottom() + 1 + kReasonGap, reasonWidth,
                            std::max(0, reason->heightForWidth(reasonWidth)));
        // The button is 160 x 40, centred, 32 points above the bottom edge.
        button->setGeometry((w - 160) / 2, h - 32 - 40, 160, 40);
    }

protected:
    void resizeEvent(QResizeEvent*) override { layOut(); }

private:
    static constexpr int kReasonInset = 40;
    static constexpr int kReasonGap = 14;
};

// The connection screen: the background centred, and over it, in a
// container that fills the view, the title 200 above the centre and the
// guide 40 below it.
class ConnectionView final : public QXView {
public:
    // Made without a parent; showConnectionView attaches it to the launch window.
    ConnectionView() {
        background = imageView(this, "bg", LaunchViewController::kLaunchSize);
        container = new QWidget(this);
        title = new QLabel(container);
        title->setObjectName(QStringLiteral("connectionTitle"));
        screenstyle::styleLabel(title, localizedString("Connect to Quorix XR Glasses"), outfitFont(kMediumFont, 24), 1.5,
                                Qt::AlignCenter);
        guide = imageView(container, "ConnectionGuide", {440, 330});
        hint = new QLabel(container);
        hint->setObjectName(QStringLiteral("connectionHint"));
        screenstyle::styleLabel(hint, "", outfitFont(kMediumFont, 14), 0.4, Qt::AlignCenter);
        hint->setWordWrap(true);
        // Hidden until setHint gets text.
        hint->hide();
    }
    QLabel* background = nullptr;
    QWidget* container = nullptr;
    QLabel* title = nullptr;
    QLabel* guide = nullptr;
    // Under the title, when only one half of the glasses is there: which,
    // and what to check.
    QLabel* hint = nullptr;

    void setHint(const std::string& text) {
        hint->setText(QString::fromStdString(text));
        // Empty text hides the hint. The layout runs again either way, so the guide returns to, or
        // moves away from, its centred place.
        hint->setVisible(!text.empty());
        layOut();
    }

protected:
    void resizeEvent(QResizeEvent*) override { layOut(); }

private:
    // A hint takes the room it needs under the title; the guide moves down
    // as far as it must to stay clear of it.
    void layOut() {
        constexpr int kHintWidth = 680, kHintGap = 6;
        const QPoint centre(width() / 2, height() / 2);
        centreAt(background, centre);
        container->setGeometry(rect());
        title->resize(width(), title->sizeHint().height());
        // Example at 744 x 515: the centre is (372, 257), so the title is centred at y 57 and the
        // guide at y 297.
        centreAt(title, centre - QPoint(0, 200));
        centreAt(guide, centre + QPoint(0, 40));
        if (hint->isHidden()) return;
        hint->setGeometry((width() - kHintWidth) / 2, title->geometry().bottom() + 1 + kHintGap, kHintWidth,
                          hint->heightForWidth(kHintWidth));
        // The guide only moves down, to 6 points below the hint's bottom, and never above its
        // centred place.
        guide->move(guide->x(), std::max(guide->y(), hint->geometry().bottom() + 1 + kHintGap));
    }
};

void fill(QWidget* child, QWidget* parent) { child->setGeometry(0, 0, parent->width(), parent->height()); }

// Behind the background image, the launch screens' own colour: it keeps the
// white texts readable without the image, and a screen laid over another
// one hides it completely.
void paintBackground(QWidget* view) {
    // The screen's palette Window colour is painted by autofill.
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, screenstyle::rgb(43, 56, 75));
    view->setPalette(palette);
}

}  // namespace

LaunchViewController::LaunchViewController(ScreenServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    viewDidLoad();
}

// Only this window's copy changes. The launch-mode screen keeps the copy of services_ it was made
// with, so the shell should be set before that screen exists.
void LaunchViewController::setShell(std::weak_ptr<AppShell> shell) { services_.shell = std::move(shell); }

LaunchViewController::~LaunchViewController() = default;

// The window takes the screen's size and keeps it: the user cannot resize
// it, and the window manager is told so (equal minimum and maximum sizes).
void LaunchViewController::setPreferredContentSize(QSize size) {
    preferredContentSize_ = size;
    // Equal minimum and maximum sizes come from setFixedSize.
    setFixedSize(size);
}

void LaunchViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only children attached to this window are refilled; a detached connection view is skipped.
    for (QWidget* child : {static_cast<QWidget*>(connectionView_.get()), permissionView_.data(),
                           static_cast<QWidget*>(launchModeSelectionViewController_.data())}) {
        if (child && child->parentWidget() == this) fill(child, this);
    }
}

void LaunchViewController::viewDidLoad() {
    setWindowTitle(QStringLiteral("Stereovane"));
    paintBackground(this);
    // The launch size is set before the permission check, which may replace it with the permission
    // screen's size.
    setPreferredContentSize(kLaunchSize);
    // Without permission, watching waits until gotoSettingClicked sees it granted.
    if (!showPermissionViewIfNeeded()) {
        info("Keep permission view shown when not authorized");
        return;
    }
    watchTheGlasses();
}

// The connection screen, then the launch-mode screen once the glasses are
// there, following them from now on.
void LaunchViewController::watchTheGlasses() {
    showConnectionView();
    QPointer<LaunchViewController> self(this);
    // One attempt after kHideConnectionDelay; from then on the notifications drive the switching.
    rt::Runtime::current().main().asyncAfter(kHideConnectionDelay, [self] {
        if (self) self->hideConnectionViewIfPossible();
    });
    auto& center = rt::Runtime::current().notificationCenter();
    observers_.push_back(center.addObserver(qxnotification::QXGlassDisconnectedNotification,
                                            [this](const rt::Notification&) { showLaunchViewOnReconnect(); }));
    observers_.push_back(center.addObserver(shellnotification::NSApplicationDidChangeScreenParametersNotification,
                                            [this](const rt::Notification&) { hideConnectionViewIfPossible(); }));
    observers_.push_back(center.addObserver(qxnotification::QXGlassConnectedNotification,
                                            [this](const rt::Notification&) { hideConnectionViewIfPossible(); }));
    observeDidWake();
    observers_.push_back(
        center.addObserver(QXPipeLineManager::kCaptureFailedNotification, [this](const rt::Notification& notification) {
            const rt::Value* error = notification.info(QXPipeLineManager::kCaptureErrorKey);
            // A missing or non-string error gives an empty reason.
            showLaunchViewAfterCaptureFailure(error && error->asString() ? *error->asString() : std::string());
        }));
}

bool LaunchViewController::showPermissionViewIfNeeded() {
    // A granted preflight means watching may start.
    if (services_.capturePermission->preflight()) {
        info("CGPreflightScreenCaptureAccess has been authorized");
        return true;
    }
    logDenial();
    showPermissionView();
    return false;
}

// Why, in the system's own words; a failed capture has said it already.
void LaunchViewController::logDenial() {
    const std::string detail = services_.capturePermission->denial().detail;
    if (!detail.empty()) info("Screen capture cannot start: " + detail);
}

std::string LaunchViewController::permissionReasonText(const platform::CaptureDenial& denial) {
    using Reason = platform::CaptureDenial::Reason;
    // An unknown reason gives empty text, so the permission screen shows no reason line and keeps
    // its smaller size.
    switch (denial.reason) {
        case Reason::noPortal:
            // %@ is filled with the portal package named in the denial.
            return localizedString("Stereovane cannot capture the screen: this desktop has no screen-sharing portal.") +
                   "\n" + localizedString("Install %@, then press Try again.", {denial.portalPackage});
        case Reason::declined:
            return localizedString(
                       "Stereovane cannot capture the screen: sharing it was declined in the desktop's dialog.") +
                   "\n" + localizedString("Press Try again, then Launch, and share a screen in that dialog.");
        case Reason::pipeWireFailed:
            return localizedString("Stereovane cannot capture the screen: PipeWire, which carries the shared screen, "
                                   "failed.") +
                   "\n" + localizedString("Make sure PipeWire runs (systemctl --user restart pipewire), then press "
                                          "Try again.");
        case Reason::unknown: break;
    }
    return {};
}

// The permission screen over everything, saying why where the system
// tells; made once, its reason brought up to date each time.
void LaunchViewController::showPermissionView() {
    const platform::CaptureDenial denial = services_.capturePermission->denial();
    const std::string reason = permissionReasonText(denial);
    // The cast holds because permissionView_ is only ever set to a PermissionView made below.
    auto* view = static_cast<PermissionView*>(permissionView_.data());
    if (!view) {
        view = new PermissionView(this);
        view->setObjectName(QStringLiteral("permissionView"));
        paintBackground(view);
        view->background = imageView(view, "bg", kPermissionSize);
        view->icon = imageView(view, "AppIcon", {64, 64});
        view->text = new QLabel(view);
        view->text->setObjectName(QStringLiteral("permissionText"));
        screenstyle::styleLabel(view->text,
                                localizedString("Stereovane requires screen recording permission to display normally."),
                                outfitFont(kRegularFont, 15), 1.2, Qt::AlignLeft | Qt::AlignVCenter);
        view->text->setWordWrap(true);
        view->guide = imageView(view, "PermissionGuide", {400, 262});
        view->reason = new QLabel(view);
        view->reason->setObjectName(QStringLiteral("permissionReason"));
        view->reason->setWordWrap(true);
        view->button = new screenstyle::ImageButton(view);
        view->button->setObjectName(QStringLiteral("gotoSettingButton"));
        view->button->setBackground(screenstyle::launchButtonImage());
        view->button->setText(QString::fromStdString(localizedString("Try again")));
        view->button->setFont(outfitFont(kMediumFont, 14));
        connect(view->button, &QPushButton::clicked, this, [this] { gotoSettingClicked(); });
        permissionView_ = view;
    }
    // The reason is restyled on every call, so a repeated failure shows the latest one.
    screenstyle::styleLabel(view->reason, reason, outfitFont(kRegularFont, 12), 0.4, Qt::AlignLeft | Qt::AlignTop);
    view->reason->setVisible(!reason.empty());
    // Example: an empty reason picks kPermissionSize; any text picks kPermissionWithReasonSize.
    setPreferredContentSize(reason.empty() ? kPermissionSize : kPermissionWithReasonSize);
    fill(view, this);
    // Laid out explicitly because fill may leave the size unchanged, and then no resizeEvent
    // arrives.
    view->layOut();
    view->show();
    // Raised above the connection and launch-mode screens.
    view->raise();
}

void LaunchViewController::showConnectionView() {
    if (!connectionView_) {
        // Owned by connectionView_. It is attached and detached rather than deleted when hidden,
        // so its hint and layout survive.
        connectionView_ = std::make_unique<ConnectionView>();
        connectionView_->setObjectName(QStringLiteral("connectionView"));
        connectionView_->tag = kConnectionViewTag;
        paintBackground(connectionView_.get());
    }
    // On top of whatever is there, filling the view.
    connectionView_->setParent(this);
    // setParent hides a widget, so the view is filled and shown again after each reattach.
    fill(connectionView_.get(), this);
    connectionView_->show();
    connectionView_->raise();
}

bool LaunchViewController::connectionShown() const {
    // Counts as shown only while attached to this window and not hidden.
    return connectionView_ && connectionView_->parentWidget() == this && !connectionView_->isHidden();
}

bool LaunchViewController::launchModeShown() const {
    // Not counted while the connection screen covers it.
    return launchModeSelectionViewController_ && launchModeSelectionViewController_->parentWidget() == this &&
           !launchModeSelectionViewController_->isHidden() && !connectionShown();
}

LaunchModeSelectionViewController* LaunchViewController::launchModeSelectionViewController() {
    // Made lazily and hidden. Its construction already starts its warm-up recording and unmirrors
    // the glasses' display.
    if (!launchModeSelectionViewController_) {
        launchModeSelectionViewController_ = new LaunchModeSelectionViewController(services_, this);
        launchModeSelectionViewController_->hide();
    }
    return launchModeSelectionViewController_;
}

void LaunchViewController::hideConnectionViewIfPossible() {
    // The permission screen stays until capture may start.
    if (permissionShown() || services_.displayShell->hasFramePlayer()) return;
    // A missing display or USB link keeps the connection screen and updates its hint to say which.
    if (!checkQuorixDisplay()) {
        info("hideConnectionViewIfPossible(): Quorix and other display are not connected.");
        updateConnectionHint();
        return;
    }
    if (connectionView_) {
        connectionView_->hide();
        // Detaching makes connectionShown() false and keeps resizeEvent from refilling the view.
        connectionView_->setParent(nullptr);
    }
    setPreferredContentSize(kLaunchSize);
    info("hideConnectionViewIfPossible(): Hide connection view successfully.");
    showLaunchModeSelection();
    info("hideConnectionViewIfPossible(): showLaunchView automatically.");
}

std::string LaunchViewController::connectionHint() const {
    if (!connectionView_) return {};
    const QLabel* hint = static_cast<ConnectionView*>(connectionView_.get())->hint;
    return hint->isHidden() ? std::string() : hint->text().toStdString();
}

void LaunchViewController::updateConnectionHint() {
    if (!connectionView_) return;
    const bool display = quorixDisplayConnected();
    const bool link = QXHIDManager::shared()->connected();
    // Both present or both missing gives an empty hint, which hides it.
    std::string hint;
    if (link && !display)
        hint = localizedString(
            "Your glasses are connected, but their display is not. Check the cable at both ends, and that the glasses' "
            "display is on in your display settings.");
    else if (display && !link)
        hint = localizedString(
            "The glasses' display is connected, but Stereovane cannot reach the glasses over USB. Plug the cable in "
            "again; if that does not help, check the glasses' udev rule.");
    static_cast<ConnectionView*>(connectionView_.get())->setHint(hint);
}

// The display is checked first, then the USB link; both are needed.
bool LaunchViewController::checkQuorixDisplay() {
    if (!quorixDisplayConnected()) {
        info("checkQuorixDisplay(): Quorix display is not connected.");
        return false;
    }
    if (QXHIDManager::shared()->connected()) return true;
    info("checkQuorixDisplay(): Quorix glasses is not connected.");
    return false;
}

void LaunchViewController::nextButtonClicked() {
    info("nextButtonClicked()");
    showLaunchModeSelection();
}

// "Try again": asks the system again, and leaves the permission screen once
// capture may start; until then the screen tells the new reason.
void LaunchViewController::gotoSettingClicked() {
    // The permission is requested again before the new preflight.
    services_.capturePermission->request();
    info("gotoSettingClicked");
    // With no permission screen left, the request is all that happens.
    if (!permissionShown()) return;
    if (!services_.capturePermission->preflight()) {
        logDenial();
        showPermissionView();
        info("Keep permission view shown when not authorized");
        return;
    }
    info("CGPreflightScreenCaptureAccess has been authorized");
    // The click that got here comes from inside the screen: it goes later.
    QWidget* permission = permissionView_;
    permissionView_ = nullptr;
    permission->hide();
    // Deleted later because this handler runs from the screen's own button.
    permission->deleteLater();
    setPreferredContentSize(kLaunchSize);
    // At start-up nothing follows the glasses yet; after a failed launch
    // everything already does.
    if (observers_.empty()) {
        watchTheGlasses();
    } else {
        showScreenForTheGlasses();
    }
}

void LaunchViewController::showLaunchModeSelection() {
    // Without a shell nothing is shown, not even recentred.
    if (services_.shell.expired()) return;
    if (QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window on its screen's available area.
        move(area.center().x() - width() / 2, area.center().y() - height() / 2);
    }
    auto* child = launchModeSelectionViewController();
    fill(child, this);
    child->show();
    // A connection screen still shown stays above the launch-mode screen.
    if (connectionShown()) connectionView_->raise();
}

void LaunchViewController::showLaunchViewOnReconnect() {
    auto shell = services_.shell.lock();
    if (!shell) return;
    // The permission screen keeps the size chosen for its reason.
    if (!permissionShown()) setPreferredContentSize(kLaunchSize);
    shell->showMainWindow();
    showConnectionView();
    updateConnectionHint();
    // The permission screen goes back above the connection screen just shown.
    if (permissionShown()) permissionView_->raise();
}

// The launch-mode screen when the glasses' display is there, else the
// connection screen.
void LaunchViewController::showScreenForTheGlasses() {
    if (checkQuorixDisplay()) {
        if (connectionView_) {
            connectionView_->hide();
            connectionView_->setParent(nullptr);
        }
        showLaunchModeSelection();
    } else {
        showConnectionView();
    }
}

// The conversion has been torn down: the launch window comes back. When
// capture cannot start (the permission says why), on the permission
// screen, which tells it and tries again; otherwise on the launch-mode
// screen when the glasses' display is there, and that screen tells why, so
// the user can fix it and launch again.
void LaunchViewController::showLaunchViewAfterCaptureFailure(const std::string& reason) {
    auto shell = services_.shell.lock();
    if (!shell) return;
    shell->showMainWindow();
    // Without permission, the permission screen tells the reason; the capture error is not shown.
    if (!services_.capturePermission->preflight()) {
        showPermissionView();
        return;
    }
    setPreferredContentSize(kLaunchSize);
    showScreenForTheGlasses();
    QPointer<LaunchViewController> self(this);
    // Queued so the window switch happens first. The alert goes through the launch-mode screen,
    // which is made if needed, even when the connection screen is the one shown.
    rt::Runtime::current().main().async([self, reason] {
        if (self) self->launchModeSelectionViewController()->showCaptureFailed(reason);
    });
}

void LaunchViewController::observeDidWake() {
    observers_.push_back(rt::Runtime::current().notificationCenter().addObserver(
        shellnotification::NSWorkspaceDidWakeNotification, [this](const rt::Notification&) { handleDidWake(); }));
}

void LaunchViewController::handleDidWake() {
    // With no frame player, a wake is only logged.
    if (!services_.displayShell->hasFramePlayer()) {
        info("NSWorkspace.didWakeNotification, QXPipeLineManager not connected, ignore.");
        return;
    }
    info("NSWorkspace.didWakeNotification, QXPipeLineManager connected, triggering relaunch alert");
    QPointer<LaunchViewController> self(this);
    // Queued on the main loop rather than run inside the wake notification.
    rt::Runtime::current().main().async([self] {
        if (self) self->postDisconnectAndAlert();
    });
}

void LaunchViewController::postDisconnectAndAlert() {
    // Posting the disconnect notification also runs this window's own observer,
    // showLaunchViewOnReconnect, once watching has begun.
    rt::Runtime::current().notificationCenter().post(qxnotification::QXGlassDisconnectedNotification);
    // dialogs is captured on its own, so the alert after kRelaunchAlertDelay does not depend on
    // this window.
    rt::Runtime::current().main().asyncAfter(kRelaunchAlertDelay, [dialogs = services_.dialogs] {
        dialogs->runModal(Alert{localizedString("Stereovane need to relaunch after system sleep."), "",
                                AlertStyle::informational, {localizedString("OK")}});
    });
}
