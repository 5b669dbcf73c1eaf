#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QSize>
#include <QWidget>

#include "platform/CapturePermission.h"
#include "runtime/NotificationCenter.h"
#include "ui/screens/ScreenServices.h"
#include "ui/screens/ScreenStyle.h"

class LaunchModeSelectionViewController;

// A view whose tag can be set; -1 until it is.
class QXView : public QWidget {
public:
    explicit QXView(QWidget* parent = nullptr) : QWidget(parent) {}
    int tag = -1;
};

// The launch window: the permission screen while the screen may not be
// recorded, the connection screen until the glasses are plugged in (display
// online and link up), then the launch-mode screen. The permission screen
// says why capture cannot start where the system tells (no screen-cast
// portal, the user declined, PipeWire failed) and what to do, and its
// button tries again; a launch whose capture fails for such a reason brings
// it back. The window brings itself back when the glasses disconnect, and
// after waking from sleep during 3D conversion forces the disconnect and
// asks the user to relaunch. This widget is the launch window itself; its
// set-up runs when it is made.
class LaunchViewController final : public QWidget {
public:
    static constexpr int kConnectionViewTag = 512;
    static constexpr double kHideConnectionDelay = 0.5;
    static constexpr double kRelaunchAlertDelay = 0.5;
    static inline const QSize kLaunchSize{744, 515};
    static inline const QSize kPermissionSize{496, 479};
    // The permission screen with the reason under its guide.
    static inline const QSize kPermissionWithReasonSize{496, 563};

    explicit LaunchViewController(ScreenServices services, QWidget* parent = nullptr);
    ~LaunchViewController() override;

    // The application delegate makes the launch window before it can hand
    // itself over as the shell; it does so right after.
    void setShell(std::weak_ptr<AppShell> shell);

    void showLaunchViewOnReconnect();
    void showLaunchViewAfterCaptureFailure(const std::string& reason);
    void hideConnectionViewIfPossible();
    void nextButtonClicked();
    void gotoSettingClicked();
    bool checkQuorixDisplay();
    void handleDidWake();

    // The size the window's content asks for, applied to the window.
    QSize preferredContentSize() const { return preferredContentSize_; }

    // Which screen the user sees.
    bool permissionShown() const { return permissionView_ != nullptr; }
    bool connectionShown() const;
    bool launchModeShown() const;
    QXView* connectionView() const { return connectionView_.get(); }
    // What the connection screen says under its title when the glasses are
    // half connected (their link without their display, or the reverse);
    // empty otherwise.
    std::string connectionHint() const;
    QWidget* permissionView() const { return permissionView_; }
    LaunchModeSelectionViewController* launchModeSelectionViewController();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The reason and what to do, as the permission screen shows them; empty
    // when the system does not tell.
    static std::string permissionReasonText(const platform::CaptureDenial& denial);
    void viewDidLoad();
    void watchTheGlasses();
    bool showPermissionViewIfNeeded();
    void showPermissionView();
    void logDenial();
    void showScreenForTheGlasses();
    void showConnectionView();
    void updateConnectionHint();
    void showLaunchModeSelection();
    void observeDidWake();
    void postDisconnectAndAlert();
    void setPreferredContentSize(QSize size);

    // Kept while it is out of the view, to be shown again.
    std::unique_ptr<QXView> connectionView_;
    QPointer<QWidget> permissionView_;
    QPointer<LaunchModeSelectionViewController> launchModeSelectionViewController_;
    QSize preferredContentSize_;
    ScreenServices services_;
    std::vector<rt::ObserverToken> observers_;
};
