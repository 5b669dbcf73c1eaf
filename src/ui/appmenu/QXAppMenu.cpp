#include "ui/appmenu/QXAppMenu.h"

#include <optional>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QIcon>

#include "capture/QXPipeLineManager.h"
#include "display/BuiltInDisplayBrightness.h"
#include "hid/QXHIDManager.h"
#include "hotkeys/GlobalShortcutUtil.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/Localization.h"
#include "services/QXLogger.h"
#include "services/QXPreferences.h"
#include "services/SystemInformation.h"
#include "ui/menu/ContentViewController.h"
#include "ui/screens/AppShell.h"
#include "ui/screens/FAQUtil.h"
#include "ui/screens/ScreenStyle.h"

namespace {

using ui::Menu;
using ui::MenuImage;
using ui::MenuItem;
using Weak = std::weak_ptr<QXAppMenu>;

QString text(const char* key) { return QString::fromStdString(localizedString(key)); }

// A row's image: the desktop icon theme's icon of that freedesktop name when
// one is given and the theme has it, else the named one-colour drawing,
// tinted as the row's text is; none when both are missing (the row then
// shows no image).
// The rows draw images at the configuration's size, or at their own.
std::optional<MenuImage> image(const ui::Configuration& configuration, const char* name,
                               const char* themeIconName = nullptr) {
    const auto side = configuration.imageSize();
    const QSize size = side ? QSize(int(*side), int(*side)) : QSize();
    if (themeIconName && side && QIcon::hasThemeIcon(QString::fromLatin1(themeIconName))) {
        const QImage icon =
            QIcon::fromTheme(QString::fromLatin1(themeIconName)).pixmap(size, qGuiApp->devicePixelRatio()).toImage();
        if (!icon.isNull()) return MenuImage{icon, false};
    }
    const QPixmap pixmap = screenstyle::imageNamed(name, size);
    if (pixmap.isNull()) return std::nullopt;
    return MenuImage{pixmap.toImage(), true};
}

void closePopover(const Weak& weak) {
    if (auto self = weak.lock()) self->popover->performClose(nullptr);
}

void chooseMirrored(const Weak& weak) {
    auto preferences = QXPreferences::shared();
    if (!preferences->isExtendMode()) return;
    preferences->setIsExtendMode(false);
    QXPipeLineManager::shared()->reFreshAllLayout();
    QXLogger::log(OSLogType::Info, "AppMenu: mirror mode clicked");
    closePopover(weak);
}

void chooseExtended(const Weak& weak) {
    auto preferences = QXPreferences::shared();
    if (preferences->isExtendMode()) return;
    preferences->setIsExtendMode(true);
    QXPipeLineManager::shared()->reFreshAllLayout();
    if (preferences->autoTurnOffMainDisplay()) {
        const double delay = isIntelMac() ? QXAppMenu::kIntelRestoreDelay : QXAppMenu::kRestoreDelay;
        rt::Runtime::current().main().asyncAfter(delay, [] { restoreBuiltInDisplayBrightness(); });
    }
    QXLogger::log(OSLogType::Info, "AppMenu: extended mode clicked");
    closePopover(weak);
}

void exitApplication(const std::weak_ptr<AppShell>& shell) {
    QXHIDManager::shared()->setDisplayMode2D();
    rt::Runtime::current().main().asyncAfter(QXAppMenu::kQuitDelay, [shell] {
        if (auto alive = shell.lock()) alive->terminate();
    });
}

// The depth strength changes only while a frame player runs; the stored
// choice follows the player's.
void chooseDepth(const Weak& weak, AI3DOption option, const char* logText) {
    if (auto player = QXPipeLineManager::shared()->depthVideoPlayer) {
        player->option = option;
        QXPreferences::shared()->setAi3DOption(player->option);
    }
    QXLogger::log(OSLogType::Info, logText);
    closePopover(weak);
}

void chooseMode(const Weak& weak, AI3DMode mode, const char* logText) {
    QXPreferences::shared()->setAi3DMode(mode);
    QXLogger::log(OSLogType::Info, logText);
    closePopover(weak);
}

void sendBrightness(std::uint8_t value) { QXHIDManager::shared()->sendSetBrightness(value); }
void sendVolume(std::uint8_t value) { QXHIDManager::shared()->sendSetVolume(value); }

// The stored shortcut's text, "" when none is stored.
QString hotKeyText(const HotKeys::Name& name) {
    auto shortcut = HotKeys::getShortcut(name);
    return shortcut ? QString::fromStdString(shortcut->description()) : QString();
}

// An entry of a submenu: no image, no submenu.
MenuItem subEntry(const char* title, bool checked, std::function<void()> action, QString hotKey, bool autoClose) {
    return MenuItem(text(title), std::nullopt, nullptr, checked, std::move(action), std::move(hotKey), nullptr,
                    autoClose);
}

}  // namespace

QXAppMenu::QXAppMenu(std::shared_ptr<Dialogs> dialogs, std::weak_ptr<AppShell> shell,
                     std::unique_ptr<ui::StatusItem> item)
    : statusItem(item ? std::move(item) : ui::StatusItem::make()),
      popover(new ui::Popover()),
      myMenu(Menu::create(QStringLiteral("Stereovane"), {}, std::make_shared<ui::MenuConfiguration>())),
      dialogs_(std::move(dialogs)),
      shell_(std::move(shell)) {
    // A press on another of the application's windows (the 3D view) closes
    // the panel too; the global monitor sees only other applications'.
    popover->setBehavior(ui::Popover::Behavior::transient);
}

QXAppMenu::~QXAppMenu() {
    // The monitor first: a click arriving while the rest goes finds nothing.
    monitor.reset();
    statusItem->setAction(nullptr);
    statusItem->setVisible(false);
}

void QXAppMenu::onStatusItemClick() {
    const double now = rt::Runtime::current().clock().uptime();
    const bool closedByThisClick = statusItem->kind() == ui::StatusItem::Kind::trayIcon && closedByOutsideClickAt_ &&
                                   now - *closedByOutsideClickAt_ < kTrayClickGrace;
    closedByOutsideClickAt_.reset();
    if (auto button = statusItem->button(); button && !closedByThisClick) {
        if (popover->isShown()) {
            popover->performClose(nullptr);
        } else {
            buildMenu();
            myMenu->show(myMenu->items(), *popover, true);
            popover->setAnimates(false);
            popover->setShouldHideAnchor(true);
            popover->show(button->rect.translated(0, kPopoverDrop), button->view, ui::Popover::Edge::maxY);
            if (auto controller = popover->contentViewController()) {
                if (QWidget* window = controller->view()->window()) {
                    window->raise();
                    window->activateWindow();
                }
            }
        }
    }
    QXLogger::log(OSLogType::Debug, "onStatusItemClick");
}

void QXAppMenu::buildMenu() {
    const Weak weak = weak_from_this();
    const bool extended = QXPreferences::shared()->isExtendMode();
    auto closeOnly = [weak] { closePopover(weak); };
    const auto image = [this](const char* name, const char* themeIconName = nullptr) {
        return ::image(*myMenu->configuration, name, themeIconName);
    };
    std::vector<MenuItem> entries{
        MenuItem::separator(),
        MenuItem(text("Mirrored"), image("menu_mirror"), nullptr, !extended, [weak] { chooseMirrored(weak); }),
        MenuItem(text("Extended"), image("menu_extended"), nullptr, extended, [weak] { chooseExtended(weak); }),
        MenuItem::separator(),
        MenuItem(text("Stereovane Mode"), image("menu_3dmode"), nullptr, false, closeOnly, std::nullopt,
                 make3DModeMenu()),
        MenuItem(text("Depth Level"), image("menu_depth"), nullptr, false, closeOnly, std::nullopt,
                 makeDepthLevelMenu()),
        MenuItem(text("XR Glasses Controls"), image("menu_glasses_control"), nullptr, false, closeOnly, std::nullopt,
                 makeGlassesControlMenu()),
        MenuItem(text("FAQ"), image("menu_link", "help-browser"), nullptr, false,
                 [dialogs = dialogs_] { FAQUtil::openFAQ(*dialogs); }),
        MenuItem::separator(),
        MenuItem(text("Exit"), image("menu_quit", "application-exit"), nullptr, false,
                 [shell = shell_] { exitApplication(shell); }),
    };
    myMenu->removeAllItems();
    myMenu->addItems(entries);
}

std::shared_ptr<Menu> QXAppMenu::make3DModeMenu() {
    const Weak weak = weak_from_this();
    const bool game = QXPreferences::shared()->ai3DMode() == AI3DMode::game;
    return Menu::create(std::nullopt,
                        {subEntry("Movie mode", !game,
                                  [weak] { chooseMode(weak, AI3DMode::movie, "AppMenu: set stereovane mode to movie"); },
                                  QString(""), true),
                         subEntry("Game mode", game,
                                  [weak] { chooseMode(weak, AI3DMode::game, "AppMenu: set stereovane mode to game"); },
                                  QString(""), true)});
}

std::shared_ptr<Menu> QXAppMenu::makeDepthLevelMenu() {
    const Weak weak = weak_from_this();
    const AI3DOption current = QXPreferences::shared()->ai3DOption();
    struct Level {
        const char* title;
        AI3DOption option;
        const char* logText;
    };
    static constexpr Level kLevels[] = {
        {"Soft", AI3DOption::soft, "AppMenu: set stereovane depth to soft"},
        {"Standard", AI3DOption::stardard, "AppMenu: set stereovane depth to standard"},
        {"Enhanced", AI3DOption::enhanced, "AppMenu: set stereovane depth to enhanced"},
    };
    std::vector<MenuItem> entries;
    for (const Level& level : kLevels)
        entries.push_back(subEntry(level.title, current == level.option,
                                   [weak, level] { chooseDepth(weak, level.option, level.logText); }, QString(""),
                                   true));
    return Menu::create(std::nullopt, entries);
}

std::shared_ptr<Menu> QXAppMenu::makeGlassesControlMenu() {
    GlobalShortcutUtil::shared();
    const Weak weak = weak_from_this();
    using Level = GlobalShortcutUtil::Level;
    auto step = [weak](bool up, Level level) {
        return [weak, up, level] {
            const auto send = level == Level::brightness ? sendBrightness : sendVolume;
            if (up) GlobalShortcutUtil::increaseLevel(level, send);
            else GlobalShortcutUtil::decreaseLevel(level, send);
            closePopover(weak);
        };
    };
    return Menu::create(
        std::nullopt,
        {subEntry("Decrease Brightness", false, step(false, Level::brightness),
                  hotKeyText(GlobalShortcutUtil::decreaseBrightness()), false),
         subEntry("Increase Brightness", false, step(true, Level::brightness),
                  hotKeyText(GlobalShortcutUtil::increaseBrightness()), false),
         subEntry("Decrease Volume", false, step(false, Level::volume), hotKeyText(GlobalShortcutUtil::decreaseVolume()),
                  false),
         subEntry("Increase Volume", false, step(true, Level::volume), hotKeyText(GlobalShortcutUtil::increaseVolume()),
                  false)});
}

void QXAppMenu::closePopoverIfShown() {
    if (!popover->isShown()) return;
    popover->performClose(nullptr);
    closedByOutsideClickAt_ = rt::Runtime::current().clock().uptime();
}

std::shared_ptr<QXAppMenu> makeStatusItemMenu(std::shared_ptr<platform::Pointer> pointer,
                                              std::shared_ptr<Dialogs> dialogs, std::weak_ptr<AppShell> shell) {
    auto menu = std::make_shared<QXAppMenu>(std::move(dialogs), std::move(shell));
    const Weak weak = menu;
    menu->monitor = std::make_unique<EventMonitor>(
        std::move(pointer), platform::kLeftMouseDownMask | platform::kRightMouseDownMask,
        EventMonitor::MonitorType::global,
        [weak](const platform::PointerEvent&) {
            if (auto self = weak.lock()) self->closePopoverIfShown();
        });
    menu->monitor->start();
    menu->statusItem->setVisible(true);
    menu->statusItem->setImage(screenstyle::imageNamed("StatusBarIcon"));
    menu->statusItem->setAction([weak] {
        if (auto self = weak.lock()) self->onStatusItemClick();
    });
    return menu;
}
