#pragma once

#include <memory>
#include <optional>

#include "display/EventMonitor.h"
#include "ui/screens/AppShell.h"
#include "ui/appmenu/StatusItem.h"
#include "ui/menu/Menu.h"
#include "ui/menu/Popover.h"

class Dialogs;

// The application's status item and the pop-up menu behind it: the one
// control surface while the glasses are in use. A click on the item
// rebuilds the menu from the current settings and shows it in a popover
// under the item; its entries switch mirrored and extended layouts, the
// conversion's mode and depth, step the glasses' brightness and volume, open
// the help site and quit. Every entry's action holds the menu weakly.
// Releasing the menu removes the status item and the mouse monitor. Main
// thread only.
class QXAppMenu : public std::enable_shared_from_this<QXAppMenu> {
public:
    // Takes the status item it shows (kept hidden until asked); none makes
    // the one the desktop offers. The help site opens through the dialogs;
    // "Exit" asks the shell, while there is one, to end the application.
    QXAppMenu(std::shared_ptr<Dialogs> dialogs, std::weak_ptr<AppShell> shell,
              std::unique_ptr<ui::StatusItem> statusItem = nullptr);
    virtual ~QXAppMenu();
    QXAppMenu(const QXAppMenu&) = delete;
    QXAppMenu& operator=(const QXAppMenu&) = delete;

    // Opens the popover, with freshly built entries, or closes it.
    virtual void onStatusItemClick();
    // Rebuilds the ten top-level entries of myMenu from the current settings.
    virtual void buildMenu();
    virtual std::shared_ptr<ui::Menu> makeGlassesControlMenu();
    virtual std::shared_ptr<ui::Menu> makeDepthLevelMenu();
    virtual std::shared_ptr<ui::Menu> make3DModeMenu();
    // What the global mouse monitor runs on a click in another application.
    void closePopoverIfShown();

    const std::unique_ptr<ui::StatusItem> statusItem;
    const ui::PopoverHandle popover;
    // The global mouse-down monitor, installed by whoever shows the item.
    std::unique_ptr<EventMonitor> monitor;
    const std::shared_ptr<ui::Menu> myMenu;

    // The popover hangs this far below the item.
    static constexpr int kPopoverDrop = 10;
    // "Exit" quits this long after switching the glasses to 2D.
    static constexpr double kQuitDelay = 0.5;
    // After "Extended", how long before the built-in display's brightness is
    // restored: an Intel machine needs the new layout to settle first.
    static constexpr double kIntelRestoreDelay = 6.0;
    static constexpr double kRestoreDelay = 0.0;
    // A tray host draws the icon itself, so a click on it is another
    // application's to the global monitor, which closes the popover just
    // before the tray reports the click; a tray click this soon after such a
    // close is the click that closed it, and does not open it again.
    static constexpr double kTrayClickGrace = 0.3;

private:
    std::optional<double> closedByOutsideClickAt_;
    std::shared_ptr<Dialogs> dialogs_;
    std::weak_ptr<AppShell> shell_;
};

// Makes the status menu as the application shows it once the glasses run in
// 3D: the menu, its global monitor of left and right mouse-downs in other
// applications (which closes the popover), and the status item, visible,
// with the image "StatusBarIcon" and its clicks going to the menu. The
// monitor watches the pointer service given.
std::shared_ptr<QXAppMenu> makeStatusItemMenu(std::shared_ptr<platform::Pointer> pointer,
                                              std::shared_ptr<Dialogs> dialogs, std::weak_ptr<AppShell> shell);
