#include "app/AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "analytics/interface/RIDApp.h"
#include "app/DataCollection.h"
#include "capture/MainWindowHost.h"
#include "capture/QXPipeLineManager.h"
#include "depth/MLDepthModelManager.h"
#include "display/BuiltInDisplayBrightness.h"
#include "display/DisplayShell.h"
#include "display/WindowRescue.h"
#include "hid/GlassesLink.h"
#include "hid/QXHIDManager.h"
#include "hotkeys/GlobalShortcutUtil.h"
#include "platform/CapturePermission.h"
#include "platform/CaptureService.h"
#include "platform/CrashReporter.h"
#include "platform/DisplayServer.h"
#include "platform/Platform.h"
#include "platform/Pointer.h"
#include "platform/ProcessLauncher.h"
#include "platform/SystemInfo.h"
#include "platform/WindowSystem.h"
#include "runtime/Application.h"
#include "runtime/Runtime.h"
#include "runtime/Timer.h"
#include "services/Bundle.h"
#include "services/Dialogs.h"
#include "services/Localization.h"
#include "services/QXAppManager.h"
#include "services/QXBuildType.h"
#include "services/QXLogger.h"
#include "services/QXPreferences.h"
#include "services/SystemInformation.h"
#include "ui/appmenu/QXAppMenu.h"
#include "ui/screens/FAQUtil.h"
#include "ui/screens/FeedbackViewController.h"
#include "ui/screens/LaunchViewController.h"
#include "ui/screens/QXOTAViewController.h"
#include "ui/shortcuts/MenuKeyWatch.h"

namespace {

// The build type the crash reporter is told.
constexpr QXBuildType kBuildType = QXBuildType::release;

// The keep-awake program's arguments: an idle lock held while its child,
// which never ends by itself, runs.
const std::vector<std::string>& keepAwakeArguments() {
    static const std::vector<std::string> arguments{
        "--what=idle", "--who=Stereovane", "--why=Keeps the displays awake while the glasses are in use",
        "--mode=block", "sleep", "infinity"};
    return arguments;
}

// Ctrl+Q anywhere in the application: Ctrl with Q, without Shift (Ctrl+Shift+Q
// is another key and passes unchanged). The event is swallowed.
class QuitKeyMonitor final : public QObject {
public:
    explicit QuitKeyMonitor(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if (key->key() == Qt::Key_Q && modifiers == Qt::ControlModifier) {
                if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) onQuit_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onQuit_;
};

// Runs an action when the watched window is closed: by the window
// manager's close button, its close key or the compositor's kill. The close
// goes on as usual.
class CloseWatch final : public QObject {
public:
    explicit CloseWatch(std::function<void()> onClose) : onClose_(std::move(onClose)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) onClose_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onClose_;
};

// Keeps the main menu bar across the top of the launch window, whose screens
// lay out their own children.
class MenuBarPlacer final : public QObject {
public:
    explicit MenuBarPlacer(QMenuBar* bar) : bar_(bar) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::ChildAdded)
            place();
        return QObject::eventFilter(watched, event);
    }
    void place() {
        auto* window = bar_->parentWidget();
        bar_->setGeometry(0, 0, window->width(), bar_->sizeHint().height());
        bar_->raise();
    }

private:
    QMenuBar* bar_;
};

rt::Runtime& runtime() { return rt::Runtime::current(); }

// The launch screens' services, from the program's world.
ScreenServices worldScreenServices() {
    ScreenServices services;
    services.dialogs = platform::use<Dialogs>();
    services.displayShell = platform::use<DisplayShell>();
    services.displays = platform::use<platform::DisplayServer>();
    services.captureService = platform::use<platform::CaptureService>();
    services.capturePermission = platform::use<platform::CapturePermission>();
    services.mainWindow = platform::find<MainWindowHost>();
    return services;
}

}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::create(std::function<void()> terminateApplication) {
    std::shared_ptr<AppDelegate> delegate(new AppDelegate(std::move(terminateApplication)));
    delegate->launchWindow_->setShell(delegate);
    std::weak_ptr<AppDelegate> weak = delegate;
    auto& center = runtime().notificationCenter();
    delegate->observers_.push_back(center.addObserver(rt::app::kDidBecomeActive, [weak](const rt::Notification&) {
        if (auto self = weak.lock()) self->applicationDidBecomeActive();
    }));
    delegate->observers_.push_back(center.addObserver(rt::app::kWillTerminate, [weak](const rt::Notification&) {
        if (auto self = weak.lock()) self->applicationWillTerminate();
    }));
    return delegate;
}

// Making the launch window runs the launch screen's own set-up (permission,
// connection screen, observers) here, before launching has finished.
AppDelegate::AppDelegate(std::function<void()> terminateApplication)
    : terminateApplication_(std::move(terminateApplication)),
      launchWindow_(std::make_unique<LaunchViewController>(worldScreenServices())) {
    // Titled and closable only: never resized, minimised or made full screen.
    launchWindow_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowCloseButtonHint);
    setupMainMenu();
    auto* closeWatch = new CloseWatch([this] { launchWindowClosed(); });
    closeWatch->setParent(launchWindow_.get());
    launchWindow_->installEventFilter(closeWatch);
}

AppDelegate::~AppDelegate() {
    if (analyticsTimer_) analyticsTimer_->invalidate();
    if (accessibilityTimer_) accessibilityTimer_->invalidate();
    if (quitKeyMonitor_ && qApp) qApp->removeEventFilter(quitKeyMonitor_.get());
    menu_.reset();
}

void AppDelegate::setupMainMenu() {
    mainMenu_ = new QMenuBar(launchWindow_.get());
    mainMenu_->setObjectName("mainMenu");
    mainMenu_->setNativeMenuBar(false);
    // The desktop's own colours, not the launch screens' dark ones.
    mainMenu_->setPalette(QApplication::style()->standardPalette());
    mainMenu_->setAutoFillBackground(true);
    auto* appMenu = mainMenu_->addMenu("Stereovane");
    checkForUpdatesMI_ = appMenu->addAction("Check For Updates");
    appMenu->addSeparator();
    // Shown with its key; the key itself is the quit-key monitor's, which
    // takes it before any shortcut could.
    quitMI_ = appMenu->addAction("Quit");
    quitMI_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    auto* helpMenu = mainMenu_->addMenu("Help");
    sendFeedbackMI_ = helpMenu->addAction("Send Feedback");
    faqMI_ = helpMenu->addAction("FAQ");
    // The actions live in the launch window, which the delegate owns: the
    // delegate outlives them.
    QObject::connect(checkForUpdatesMI_, &QAction::triggered, [this] { checkForUpdates(); });
    QObject::connect(sendFeedbackMI_, &QAction::triggered, [this] { sendFeedback(); });
    QObject::connect(faqMI_, &QAction::triggered, [this] { faqButtonClicked(); });
    QObject::connect(quitMI_, &QAction::triggered, [this] { onCmdQuit(); });
    auto* placer = new MenuBarPlacer(mainMenu_);
    placer->setParent(mainMenu_);
    launchWindow_->installEventFilter(placer);
    placer->place();
}

void AppDelegate::applicationDidFinishLaunching() {
    setupCrashReporting();
    logLaunchEnvironment();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    analyticsTimer_ = rt::Timer::schedule(runtime().main(), kAnalyticsInterval, true, [weak](rt::Timer&) {
        if (auto self = weak.lock()) self->onAnalyticsTimer();
    });
    analyticsTimer_->fire();
    showMainWindow();
    startGlassesLink();
    QXAppManager::shared()->checkForUpdate(false);
    // The menu watch lets the application's shortcuts work while a menu is open.
    installMenuKeyWatch();
    GlobalShortcutUtil::shared();
    localizeMenuItems();
    addQuitShortcutMonitor();
    MLDepthModelManager::shared();
    platform::use<platform::WindowSystem>()->isProcessTrusted(true);
    startCaffeinate();
}

void AppDelegate::setupCrashReporting() {
    // The analytics core: the SDK starts with the app ID of the service
    // configuration file, so the launch events below are stored, unless the
    // user turned collection off in the settings.
    RIDApp::configure(!app::dataCollectionSwitch(app::kAnalyticsCollectionEnabledKey));
    auto reporter = platform::use<platform::CrashReporter>();
    reporter->setCustomValue("BuildType", rawValue(kBuildType));
    reporter->setCustomValue("arch", platform::use<platform::SystemInfo>()->machine());
    if (auto version = Bundle::infoValue("QXBundleVersion")) reporter->setCustomValue("GitVersion", *version);
}

void AppDelegate::logLaunchEnvironment() {
    auto info = platform::use<platform::SystemInfo>();
    const auto event = [](const char* name, const std::string& value) {
        logAnalyticsEvent(name, rt::Value::Dictionary{{"value", rt::Value(value)}});
    };
    event("OSVersion", std::to_string(info->osMajor()) + "." + std::to_string(info->osMinor()) + "." +
                           std::to_string(info->osPatch()));
    event("Architecture", info->machine());
    event("DeviceModel", deviceModel());
}

void AppDelegate::localizeMenuItems() {
    checkForUpdatesMI_->setText(QString::fromStdString(localizedString("Check For Updates")));
    sendFeedbackMI_->setText(QString::fromStdString(localizedString("Send Feedback")));
    quitMI_->setText(QString::fromStdString(localizedString("Quit")));
}

void AppDelegate::addQuitShortcutMonitor() {
    if (quitKeyMonitor_ || !qApp) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    quitKeyMonitor_ = std::make_unique<QuitKeyMonitor>([weak] {
        if (auto self = weak.lock()) self->onCmdQuit();
    });
    qApp->installEventFilter(quitKeyMonitor_.get());
}

void AppDelegate::onAnalyticsTimer() {
    logAnalyticsEvent("UsageMinutes");
    QXLogger::log(OSLogType::Debug, "UsageMinutes");
    if (QXPipeLineManager::shared()->depthVideoPlayer) {
        logAnalyticsEvent("UsageMinutesConnected");
        QXLogger::log(OSLogType::Debug, "UsageMinutesConnected");
    }
}

void AppDelegate::applicationDidBecomeActive() { startAccessibilityTimer(); }

void AppDelegate::startAccessibilityTimer() {
    if (!platform::use<platform::WindowSystem>()->isProcessTrusted(false) || accessibilityTimer_) return;
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    accessibilityTimer_ = rt::Timer::schedule(runtime().main(), kAccessibilityInterval, true, [weak](rt::Timer&) {
        if (auto self = weak.lock()) self->onAccessibilityTimer();
    });
}

void AppDelegate::onAccessibilityTimer() {
    if (!QXPipeLineManager::shared()->depthVideoPlayer) return;
    if (rescueTrappedWindows(*platform::use<platform::WindowSystem>(), *platform::use<platform::DisplayServer>()) &&
        launchWindow_->isVisible()) launchWindow_->activateWindow();
}

void AppDelegate::showMainWindow() {
    if (auto host = platform::find<MainWindowHost>()) host->close();
    bringLaunchWindowForward();
    if (QScreen* screen = launchWindow_->screen()) {
        const QRect area = screen->availableGeometry();
        launchWindow_->move(area.center().x() - launchWindow_->width() / 2,
                            area.center().y() - launchWindow_->height() / 2);
    }
    statusItemPending_ = false;
    menu_.reset();
}

// Also out of the minimised state, where showing alone would leave it.
void AppDelegate::bringLaunchWindowForward() {
    launchWindow_->setWindowState(launchWindow_->windowState() & ~Qt::WindowMinimized);
    launchWindow_->show();
    launchWindow_->raise();
    launchWindow_->activateWindow();
}

void AppDelegate::reopen() {
    QXLogger::log(OSLogType::Info, "reopen(): another start of Stereovane asked this one to show itself.");
    // Launched, the status item is what the user has; it comes now if it
    // was still to come.
    if (statusItemPending_) setupStatusItem();
    if (menu_) {
        if (!menu_->popover->isShown()) menu_->onStatusItemClick();
        return;
    }
    bringLaunchWindowForward();
}

// Without a status item the launch window is all the user has of the
// program: closing it ends the program, as every quit does, rather than
// leaving it running unseen.
void AppDelegate::launchWindowClosed() {
    if (menu_ || statusItemPending_) return;
    QXLogger::log(OSLogType::Info, "launchWindowClosed(): no status item, quitting.");
    terminate();
}

void AppDelegate::closeLaunchWindow() {
    statusItemPending_ = true;
    const std::uint64_t request = ++statusItemRequests_;
    launchWindow_->hide();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The launch window brought back meanwhile (glasses unplugged, capture
    // failed) wants no status item.
    runtime().main().asyncAfter(kStatusItemDelay, [weak, request] {
        auto self = weak.lock();
        if (self && self->statusItemPending_ && self->statusItemRequests_ == request) self->setupStatusItem();
    });
}

// The launch window is closed by now; the main window stays, as the pipeline
// shows the converted picture in it on the glasses.
void AppDelegate::setupStatusItem() {
    statusItemPending_ = false;
    if (menu_) return;
    menu_ = makeStatusItemMenu(platform::use<platform::Pointer>(), platform::use<Dialogs>(), weak_from_this());
}

void AppDelegate::onCmdQuit() {
    QXHIDManager::shared()->setDisplayMode2D();
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    runtime().main().asyncAfter(kQuitDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        QXLogger::log(OSLogType::Info, "onCmdQuit() called after 0.5s delay");
        self->terminate();
    });
}

void AppDelegate::terminate() {
    if (!terminating_ && terminateApplication_) terminateApplication_();
}

void AppDelegate::applicationWillTerminate() {
    if (terminating_) return;
    terminating_ = true;
    if (caffeinateProcess_) caffeinateProcess_->terminate();
    caffeinateProcess_.reset();
    QXLogger::log(OSLogType::Info, "Stopped caffeinate process, allowing sleep.");
    QXLogger::log(OSLogType::Info, "applicationWillTerminate(_:)");
    // Only queued here: the program's quit grace writes it, without waiting
    // for the glasses to answer.
    QXHIDManager::shared()->setDisplayMode2D();
    auto preferences = QXPreferences::shared();
    if (!preferences->isExtendMode() && preferences->autoTurnOffMainDisplay()) restoreBuiltInDisplayBrightness();
}

void AppDelegate::startCaffeinate() {
    caffeinateProcess_ = platform::use<platform::ProcessLauncher>()->launch(kKeepAwakePath, keepAwakeArguments());
    if (caffeinateProcess_) QXLogger::log(OSLogType::Info, "Started caffeinate process to prevent sleep.");
}

void AppDelegate::sendFeedback() {
    FeedbackViewController::present(platform::use<Dialogs>(), launchWindow_.get());
}

void AppDelegate::checkForUpdates() { QXAppManager::shared()->checkForUpdate(true); }

void AppDelegate::faqButtonClicked() { FAQUtil::openFAQ(*platform::use<Dialogs>()); }

bool AppDelegate::openFirmwareUpdateWindow() { return QXOTAWindow::open(platform::use<Dialogs>()); }
