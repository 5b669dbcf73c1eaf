/*
 * Shows the display-mode screen: two cards that pick extended or mirrored mode (stored in the
 * preferences), a help link, and a Launch button. On load it starts a warm-up screen recording of
 * one display and unmirrors the glasses' display. Launch stops the warm-up, unmirrors again, then
 * polls through afterDelay for a 3840 x 1080 screen, asking the glasses over HID for 3D each time
 * that screen is absent. Once it is found, the launch window closes, the main window comes forward
 * and the pipeline's dummies are shown, guarded by canStart. When the retries run out, an alert
 * offers the FAQ or one more check. An event filter decides whether a keyboard focus ring is
 * painted around the focused control.
 */
#include "ui/screens/LaunchModeSelectionViewController.h"

#include <array>
#include <filesystem>

#include <QFocusEvent>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>

#include "capture/CaptureEngine.h"
#include "capture/MainWindowHost.h"
#include "capture/QXPipeLineManager.h"
#include "capture/ScreenRecorder.h"
#include "display/DisplayManager.h"
#include "display/QXMouseManager.h"
#include "display/Screen.h"
#include "hid/QXHIDManager.h"
#include "platform/CaptureService.h"
#include "platform/DisplayServer.h"
#include "runtime/Application.h"
#include "runtime/Runtime.h"
#include "services/Dialogs.h"
#include "services/Localization.h"
#include "services/QXLogger.h"
#include "services/QXPreferences.h"
#include "services/SystemInformation.h"
#include "ui/screens/AppShell.h"
#include "ui/screens/FAQUtil.h"

namespace {

using screenstyle::outfitFont;
using screenstyle::kMediumFont;
using screenstyle::kRegularFont;

// Every analytics call uses this one event name and carries the step as its "value".
constexpr const char* kEvent = "LaunchStereovane";
// The warm-up capture records the display with this identifier.
constexpr std::uint32_t kWarmUpDisplayID = 1;

// Geometry of the screen, in points of its 744 x 515 view.
constexpr int kChoiceWidth = 260, kChoiceHeight = 160, kChoiceTop = 110, kChoiceGap = 40;
constexpr int kCaptionHeight = 30, kCaptionGap = 12;
constexpr int kTitleTop = 40, kTitleHeight = 40;
constexpr int kStartWidth = 160, kStartHeight = 40, kStartBottomInset = 40;
constexpr int kLinkAboveStart = 25, kLinkIconSize = 16, kLinkIconGap = 2;
// The drawing inside each choice, inset from the card's rounded border.
constexpr QSize kChoiceImageSize{220, 120};

const QColor kBackground = screenstyle::rgb(43, 56, 75);
const QColor kSelectedBorder = screenstyle::rgb(100, 149, 255);
// The focus ring: the light text colour, apart from the accent blue of the
// chosen card, drawn around the control in the gap beside it.
constexpr int kRingWidth = 2, kRingGap = 3;
constexpr int kChoiceRadius = 16, kLinkRadius = 6;

void logEvent(const char* value) { logAnalyticsEvent(kEvent, rt::Value::Dictionary{{"value", std::string(value)}}); }

// The stem of this source's path, used to prefix log lines with the file's base name.
std::string sourceBaseName() { return std::filesystem::path(__FILE__).stem().string(); }

// The unselected card gets a transparent border of the same 2 px width, so switching the selection
// recolours the border without shifting the drawing inside it.
QString choiceSheet(bool selected) {
    return QStringLiteral(
               "QPushButton { border: 2px solid %1; border-radius: %2px; background: rgba(255, 255, 255, 18); }")
        .arg(selected ? kSelectedBorder.name() : QStringLiteral("transparent"))
        .arg(kChoiceRadius);
}

}  // namespace

// Compares exact frame sizes, so any other size, even one just a point off, does not count.
bool hasSBSScreen(const std::shared_ptr<platform::DisplayServer>& displays) {
    for (const auto& screen : Screen::screens(displays)) {
        const auto frame = screen.frame();
        if (frame.width == LaunchModeSelectionViewController::kSBSWidth &&
            frame.height == LaunchModeSelectionViewController::kSBSHeight)
            return true;
    }
    return false;
}

LaunchModeSelectionViewController::LaunchModeSelectionViewController(ScreenServices services, QWidget* parent)
    : QWidget(parent), isExtendMode_(QXPreferences::shared()->isExtendMode()), services_(std::move(services)) {
    titleLabel_ = new QLabel(this);
    extendedButton_ = new QPushButton(this);
    mirroredButton_ = new QPushButton(this);
    extendedLabel_ = new QLabel(this);
    mirroredLabel_ = new QLabel(this);
    startButton_ = new screenstyle::ImageButton(this);
    extendedButton_->setObjectName(QStringLiteral("extendedButton"));
    mirroredButton_->setObjectName(QStringLiteral("mirroredButton"));
    startButton_->setObjectName(QStringLiteral("startButton"));
    connect(extendedButton_, &QPushButton::clicked, this, [this] { extendedButtonClicked(); });
    connect(mirroredButton_, &QPushButton::clicked, this, [this] { mirroredButtonClicked(); });
    connect(startButton_, &QPushButton::clicked, this, [this] { startButtonClicked(); });
    viewDidLoad();
    // Installed after viewDidLoad because helpLink_ only exists once addHelpLink has run; before
    // that, focusableControls() would hold a null entry.
    for (QWidget* control : focusableControls()) control->installEventFilter(this);
    // A quit ends the checks: one that came after the glasses' switch back to
    // 2D would leave them in 3D.
    quitObserver_ = rt::Runtime::current().notificationCenter().addObserver(
        rt::app::kWillTerminate, [this](const rt::Notification&) { quitting_ = true; });
}

void LaunchModeSelectionViewController::afterDelay(double seconds,
                                                   std::function<void(LaunchModeSelectionViewController&)> step) {
    QPointer<LaunchModeSelectionViewController> weak(this);
    // The step is skipped when the screen has been deleted or quitting_ has been set, which ends a
    // chain of checks where it stands.
    rt::Runtime::current().main().asyncAfter(seconds, [weak, step = std::move(step)] {
        if (weak && !weak->quitting_) step(*weak);
    });
}

std::array<QWidget*, 4> LaunchModeSelectionViewController::focusableControls() const {
    return {extendedButton_, mirroredButton_, startButton_, helpLink_};
}

// Keyboard reasons turn the ring on. Focus that returns through the window, a popup or the menu
// bar leaves the ring as it was. Any other reason, such as a mouse click, turns it off.
bool LaunchModeSelectionViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        switch (static_cast<QFocusEvent*>(event)->reason()) {
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason: keyboardFocus_ = true; break;
            // The window or a menu gave the focus back where it was: the ring
            // stays as it was.
            case Qt::ActiveWindowFocusReason:
            case Qt::PopupFocusReason:
            case Qt::MenuBarFocusReason: break;
            default: keyboardFocus_ = false; break;
        }
        // Repaints this widget, not the control, because the ring is painted here outside the
        // control's rectangle.
        update();
    } else if (event->type() == QEvent::FocusOut) {
        update();
    }
    // The event is not consumed; the control still handles its focus change.
    return QWidget::eventFilter(watched, event);
}

QWidget* LaunchModeSelectionViewController::ringedControl() const {
    if (!keyboardFocus_) return nullptr;
    for (QWidget* control : focusableControls())
        if (control && control->hasFocus()) return control;
    return nullptr;
}

bool LaunchModeSelectionViewController::focusRingShown() const { return ringedControl() != nullptr; }

void LaunchModeSelectionViewController::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QWidget* control = ringedControl();
    if (!control) return;
    // The ring follows each control's shape: cards use radius 16, Launch uses half its height (a
    // pill), and the link uses 6.
    int radius = kLinkRadius;
    if (control == extendedButton_ || control == mirroredButton_) radius = kChoiceRadius;
    else if (control == startButton_) radius = control->height() / 2;
    // The pen is centred on the path, so an outset of 3 + 2/2 = 4 leaves a 3 px gap inside the
    // ring. Growing the radius by the same outset keeps the ring concentric. Example: a 260 x 160
    // card gives a 268 x 168 ring with radius 20.
    const int outset = kRingGap + kRingWidth / 2;
    const QRectF ring = QRectF(control->geometry()).adjusted(-outset, -outset, outset, outset);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(screenstyle::lightButtonText(), kRingWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, radius + outset, radius + outset);
}

LaunchModeSelectionViewController::~LaunchModeSelectionViewController() {
    // A screen closed before "Launch" leaves no capture running, nor one
    // still starting.
    if (dummyRecorder_) dummyRecorder_->stop();
}

void LaunchModeSelectionViewController::viewDidLoad() {
    // The background comes from the palette's Window colour, which autofill paints.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);

    screenstyle::styleLabel(titleLabel_, localizedString("Choose Display Mode"), outfitFont(kRegularFont, 24), 1.2,
                            Qt::AlignCenter);
    screenstyle::styleLabel(extendedLabel_, localizedString("Extended"), outfitFont(kRegularFont, 20), 0.4,
                            Qt::AlignCenter);
    screenstyle::styleLabel(mirroredLabel_, localizedString("Mirrored"), outfitFont(kRegularFont, 20), 0.4,
                            Qt::AlignCenter);
    // The help link must exist before layOut below and before the constructor installs the focus
    // filter.
    addHelpLink();
    // Each choice shows what it does: the glasses as a screen of their own
    // beside the computer's, or the computer's screen repeated in them.
    extendedButton_->setIcon(QIcon(screenstyle::imageNamed("ExtendedMode", kChoiceImageSize)));
    mirroredButton_->setIcon(QIcon(screenstyle::imageNamed("MirroredMode", kChoiceImageSize)));
    extendedButton_->setIconSize(kChoiceImageSize);
    mirroredButton_->setIconSize(kChoiceImageSize);

    startButton_->setBackground(screenstyle::launchButtonImage());
    startButton_->setText(QString::fromStdString(localizedString("Launch")));
    startButton_->setFont(outfitFont(kMediumFont, 14));

    // The warm-up starts asynchronously; its recorder appears only when the shareable-content
    // query answers.
    startDummyRecorder();
    isExtendMode_ = QXPreferences::shared()->isExtendMode();
    updateSelectionBorders();
    // Unmirrors at load as well as on Launch.
    unmirrorGlassDisplay();
    // Lays the controls out for the 744 x 515 size now; resizeEvent lays them out again on later
    // size changes.
    resize(744, 515);
    layOut();
}

void LaunchModeSelectionViewController::addHelpLink() {
    helpLink_ = new QPushButton(this);
    helpLink_->setObjectName(QStringLiteral("helpLink"));
    helpLink_->setFlat(true);
    helpLink_->setCursor(Qt::PointingHandCursor);
    QFont linkFont = outfitFont(kMediumFont, 14);
    linkFont.setUnderline(true);
    helpLink_->setFont(linkFont);
    helpLink_->setText(QString::fromStdString(localizedString("How to Watch Streaming Services in Stereovane")));
    helpLink_->setStyleSheet(QStringLiteral("QPushButton { border: none; color: white; background: transparent; }"));
    connect(helpLink_, &QPushButton::clicked, this, [this] { openLink(); });
    linkIcon_ = new QLabel(this);
    linkIcon_->setPixmap(screenstyle::imageNamed("link_icon", QSize(kLinkIconSize, kLinkIconSize)));
    linkIcon_->setScaledContents(true);
}

void LaunchModeSelectionViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void LaunchModeSelectionViewController::layOut() {
    // Example at 744 x 515: mid is 372, the extended card's x is 372 - 20 - 260 = 92 and the
    // mirrored card's is 392, the captions sit at y 110 + 160 + 12 = 282, and Launch is at (292,
    // 435).
    const int w = width(), h = height(), mid = w / 2;
    titleLabel_->setGeometry(0, kTitleTop, w, kTitleHeight);
    const int extendedX = mid - kChoiceGap / 2 - kChoiceWidth;
    const int mirroredX = mid + kChoiceGap / 2;
    extendedButton_->setGeometry(extendedX, kChoiceTop, kChoiceWidth, kChoiceHeight);
    mirroredButton_->setGeometry(mirroredX, kChoiceTop, kChoiceWidth, kChoiceHeight);
    const int captionY = kChoiceTop + kChoiceHeight + kCaptionGap;
    extendedLabel_->setGeometry(extendedX, captionY, kChoiceWidth, kCaptionHeight);
    mirroredLabel_->setGeometry(mirroredX, captionY, kChoiceWidth, kCaptionHeight);
    const int startY = h - kStartBottomInset - kStartHeight;
    startButton_->setGeometry(mid - kStartWidth / 2, startY, kStartWidth, kStartHeight);
    const QSize link = helpLink_->sizeHint();
    // The link sits 25 points above Launch, centred, sized by its own size hint.
    const int linkY = startY - kLinkAboveStart - link.height();
    helpLink_->setGeometry(mid - link.width() / 2, linkY, link.width(), link.height());
    // The icon sits left of the link with a 2-point gap, vertically centred on it: x = link x -
    // 18.
    linkIcon_->setGeometry(helpLink_->x() - kLinkIconGap - kLinkIconSize, linkY + (link.height() - kLinkIconSize) / 2,
                           kLinkIconSize, kLinkIconSize);
}

void LaunchModeSelectionViewController::updateSelectionBorders() {
    extendedButton_->setStyleSheet(choiceSheet(isExtendMode_));
    mirroredButton_->setStyleSheet(choiceSheet(!isExtendMode_));
}

void LaunchModeSelectionViewController::setExtendMode(bool value) {
    // The setter writes the stored value too, so the choice outlives the run.
    QXPreferences::shared()->setIsExtendMode(value);
    isExtendMode_ = value;
    updateSelectionBorders();
}

void LaunchModeSelectionViewController::extendedButtonClicked() { setExtendMode(true); }

void LaunchModeSelectionViewController::mirroredButtonClicked() { setExtendMode(false); }

void LaunchModeSelectionViewController::openLink() { FAQUtil::openStreamingServicesHelp(*services_.dialogs); }

void LaunchModeSelectionViewController::unmirrorGlassDisplay() {
    // configureDisplays runs before unmirroring. The :: prefix calls the free function, not this
    // member of the same name.
    configureDisplays();
    ::unmirrorGlassDisplay(*services_.displays);
}

void LaunchModeSelectionViewController::startButtonClicked() {
    // The warm-up recording is stopped before the glasses are switched.
    stopDummyRecorder();
    logEvent("Start");
    unmirrorGlassDisplay();
    // Check 0 runs 0.2 s after the press.
    afterDelay(kFirstCheckDelay, [](LaunchModeSelectionViewController& screen) { screen.checkGlass3DMode(0); });
}

void LaunchModeSelectionViewController::checkGlass3DMode(int retryCount) {
    const bool found = hasSBSScreen(services_.displays);
    QXLogger::log(OSLogType::Info, std::string("checkGlass3DMode(_:)") + " called, 3D screen found state is " +
                                       (found ? "true" : "false") + ", retryCount is " + std::to_string(retryCount));
    if (found) {
        showMainWindowAndConnect();
        logEvent("SuccessAuto");
        return;
    }
    // Each check that misses asks the glasses for 3D again, including the last one.
    QXHIDManager::shared()->setDisplayMode3D();
    // Checks 0 to 15 make 16 in all, at 0.2, 1.2, ..., 15.2 s after the press. Check 15 fails this
    // test, so the failure alert comes at 15.7 s.
    if (retryCount < kMaxRetryCount) {
        afterDelay(kCheckInterval, [retryCount](LaunchModeSelectionViewController& screen) {
            screen.checkGlass3DMode(retryCount + 1);
        });
    } else {
        afterDelay(kFailureAlertDelay, [](LaunchModeSelectionViewController& screen) { screen.showEnable3DModeFailed(); });
    }
}

void LaunchModeSelectionViewController::showEnable3DModeFailed() {
    logEvent("Failed");
    const std::string title = localizedString("Enable 3D Mode Failed");
    QXLogger::log(OSLogType::Error, title);
    // runModal returns the index of the pressed button.
    const auto answer = services_.dialogs->runModal(
        Alert{title,
              localizedString("Press and hold the Mode button on your XR Glasses to manually switch to 3D Mode. If "
                              "successful, the app will proceed automatically. If the issue persists, try "
                              "reconnecting your XR Glasses and retry."),
              AlertStyle::informational,
              {localizedString("FAQ"), localizedString("OK")}});
    // Index 1 is OK, which leads to a single check 0.1 s later. Index 0 is FAQ. Any other answer
    // does nothing.
    if (answer == std::size_t{1}) {
        afterDelay(kPollAfterFailureDelay,
                   [](LaunchModeSelectionViewController& screen) { screen.pollGlass3DModeAfterFailure(); });
    } else if (answer == std::size_t{0}) {
        FAQUtil::openFAQ(*services_.dialogs);
    }
}

void LaunchModeSelectionViewController::showCaptureFailed(const std::string& reason) {
    std::string text = localizedString("Stereovane could not capture the screen, so nothing can be shown on your XR Glasses.");
    // An empty reason leaves only the general text.
    if (!reason.empty()) text += "\n\n" + reason;
    services_.dialogs->runModal(
        Alert{localizedString("Screen Capture Failed"), text, AlertStyle::warning, {localizedString("OK")}});
}

void LaunchModeSelectionViewController::pollGlass3DModeAfterFailure() {
    // A single check with no retries: if the 3D screen is still missing, nothing more happens.
    if (!hasSBSScreen(services_.displays)) return;
    logEvent("SuccssManually");
    showMainWindowAndConnect();
}

void LaunchModeSelectionViewController::showMainWindowAndConnect() {
    // The launch window closes and the main window comes forward only while the shell is alive.
    // The pipeline step below runs either way.
    if (auto shell = services_.shell.lock()) {
        shell->closeLaunchWindow();
        if (auto host = services_.mainWindow.lock()) host->makeKeyAndOrderFront();
    }
    auto preferences = QXPreferences::shared();
    // canStart lets the pipeline start once; it is cleared below, so later calls only handle the
    // windows unless something sets it true again.
    if (!preferences->canStart) return;
    QXLogger::log(OSLogType::Info, "connect()");
    QXPipeLineManager::shared()->showDummys();
    // Called only for its effect; the returned instance is unused.
    QXMouseManager::shared();
    preferences->canStart = false;
}

void LaunchModeSelectionViewController::startDummyRecorder() {
    QXLogger::log(OSLogType::Info, sourceBaseName() + ", " + "startDummyRecorder()");
    QPointer<LaunchModeSelectionViewController> weak(this);
    // Snapshot of the stop count, compared when the content query answers.
    const std::uint64_t warmUp = warmUpStops_;
    services_.captureService->shareableContent(
        false, true, [weak, warmUp](platform::ShareableContentResult result) {
            auto* content = std::get_if<platform::ShareableContent>(&result);
            // Stopped (or gone) before the content came: no warm-up at all.
            if (!weak || weak->warmUpStops_ != warmUp || !content) return;
            for (const auto& display : content->displays) {
                // Only the display with ID 1 is recorded. With no such display, no recorder is
                // made.
                if (display.displayID != kWarmUpDisplayID) continue;
                auto recorder = std::make_shared<ScreenRecorder>(weak->services_.captureService,
                                                                 weak->services_.mainWindow.lock());
                recorder->setSelectedDisplay(display);
                // Stored before start(), so the destructor or stopDummyRecorder can stop it.
                weak->dummyRecorder_ = recorder;
                recorder->start();
                return;
            }
        });
}

void LaunchModeSelectionViewController::stopDummyRecorder() {
    QXLogger::log(OSLogType::Info, sourceBaseName() + ", " + "stopDummyRecorder()");
    // Raised at once, so a content query still pending is cancelled even before the queued stop
    // below runs.
    ++warmUpStops_;
    QPointer<LaunchModeSelectionViewController> weak(this);
    // The stop is queued on the main loop. Resetting drops this screen's reference to the
    // recorder.
    rt::Runtime::current().main().async([weak] {
        if (!weak) return;
        if (weak->dummyRecorder_) weak->dummyRecorder_->stop();
        weak->dummyRecorder_.reset();
    });
}
