#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/NotificationCenter.h"
#include "ui/screens/AppShell.h"
#include "ui/screens/ScreenStyle.h"

namespace platform {
class ChildProcess;
}
namespace rt {
class Timer;
}
class QAction;
class QMenuBar;
class QObject;
class QXAppMenu;
class LaunchViewController;

// The application delegate: owns the launch window (with the main menu),
// runs the start-up sequence, hands over from the launch window to the
// status item once the glasses show 3D and back when they are unplugged,
// quits when the launch window is closed while there is no status item,
// keeps the displays awake with a child process, counts usage minutes,
// rescues windows left on the glasses' screen, turns Ctrl+Q into an orderly
// quit that first puts the glasses back into 2D, and cleans up when the
// application terminates. Main queue only; build it with the world
// installed and a Qt application made.
class AppDelegate final : public AppShell, public std::enable_shared_from_this<AppDelegate> {
public:
    // The usage timer's period, and the window-rescue timer's.
    static constexpr double kAnalyticsInterval = 60.0;
    static constexpr double kAccessibilityInterval = 2.0;
    // After the launch window closes, the status item appears this much later.
    static constexpr double kStatusItemDelay = 0.5;
    // After Ctrl+Q has sent 2D, the application terminates this much later.
    static constexpr double kQuitDelay = 0.5;
    // How long the program goes on running its main queue once terminating
    // has begun, so that the 2D report and the session log are written; no
    // reply is waited for.
    static constexpr double kQuitGrace = 0.5;
    // The program that keeps the displays awake while it runs.
    static constexpr const char* kKeepAwakePath = "/usr/bin/systemd-inhibit";

    // terminateApplication ends the application as the system's quit does:
    // will-terminate is posted (the delegate's clean-up observes it), the
    // event loop ends, and the program runs its main queue for kQuitGrace.
    static std::shared_ptr<AppDelegate> create(std::function<void()> terminateApplication);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The start-up sequence, once launching has finished.
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    // The termination clean-up; runs once, on will-terminate.
    void applicationWillTerminate();

    // Another start of the program asked this one to show itself: the
    // launch window comes to the front, or once launched the status menu
    // opens.
    void reopen();

    // AppShell.
    void showMainWindow() override;
    void closeLaunchWindow() override;
    void terminate() override;

    // Main menu actions.
    void sendFeedback();
    void checkForUpdates();
    void faqButtonClicked();
    // Opens the firmware-update window while the glasses model holds
    // firmware (or brings an open one forward); false when there is none.
    bool openFirmwareUpdateWindow();

    void onAnalyticsTimer();
    void onAccessibilityTimer();
    void onCmdQuit();

    // State a test looks at.
    LaunchViewController* launchWindow() const { return launchWindow_.get(); }
    QMenuBar* mainMenu() const { return mainMenu_; }
    QAction* sendFeedbackMI() const { return sendFeedbackMI_; }
    QAction* checkForUpdatesMI() const { return checkForUpdatesMI_; }
    QAction* faqMI() const { return faqMI_; }
    QAction* quitMI() const { return quitMI_; }
    const std::shared_ptr<QXAppMenu>& menu() const { return menu_; }
    bool hasAccessibilityTimer() const { return accessibilityTimer_ != nullptr; }
    platform::ChildProcess* caffeinateProcess() const { return caffeinateProcess_.get(); }

private:
    explicit AppDelegate(std::function<void()> terminateApplication);
    void setupMainMenu();
    void setupCrashReporting();
    void logLaunchEnvironment();
    void localizeMenuItems();
    void addQuitShortcutMonitor();
    void startCaffeinate();
    void startAccessibilityTimer();
    void setupStatusItem();
    void bringLaunchWindowForward();
    void launchWindowClosed();

    std::function<void()> terminateApplication_;
    std::unique_ptr<LaunchViewController> launchWindow_;
    QMenuBar* mainMenu_ = nullptr;  // owned by the launch window
    QAction* sendFeedbackMI_ = nullptr;
    QAction* checkForUpdatesMI_ = nullptr;
    QAction* faqMI_ = nullptr;
    QAction* quitMI_ = nullptr;
    std::shared_ptr<QXAppMenu> menu_;
    std::shared_ptr<rt::Timer> analyticsTimer_;
    std::shared_ptr<rt::Timer> accessibilityTimer_;
    std::unique_ptr<platform::ChildProcess> caffeinateProcess_;
    std::unique_ptr<QObject> quitKeyMonitor_;
    // Between the launch window's closing for the launch and the status item.
    bool statusItemPending_ = false;
    // Counts the closings for a launch: the status item a closing queued
    // comes only while it is still the latest and still pending.
    std::uint64_t statusItemRequests_ = 0;
    std::vector<rt::ObserverToken> observers_;
    bool terminating_ = false;
};
