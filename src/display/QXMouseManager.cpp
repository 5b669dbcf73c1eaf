/*
 * Registers three pointer monitors when the shared manager is made. Mouse moves, both global and
 * local, run monitorPosition, and global left clicks run monitorLeftClick. monitorPosition acts
 * only while the shell has a frame player. At every move it restarts a one-shot timer whose firing
 * calls becomeStationary. It warps the cursor back to lastSafePosition whenever the cursor's tip
 * enters the glasses' screen.
 */
#include "display/QXMouseManager.h"

#include "display/DisplayManager.h"
#include "display/DisplayShell.h"
#include "display/DisplayText.h"
#include "display/Screen.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/Localization.h"
#include "services/QXLogger.h"

std::shared_ptr<QXMouseManager> QXMouseManager::shared() { return rt::Runtime::current().shared<QXMouseManager>(); }

QXMouseManager::QXMouseManager()
    : pointer_(platform::use<platform::Pointer>()),
      displays_(platform::use<platform::DisplayServer>()),
      shell_(platform::use<DisplayShell>()) {
    auto& pointer = pointer_;
    // The manager lives as long as the runtime; the monitors go with it.
    monitors_.push_back(pointer->addGlobalMonitor(platform::kMouseMovedMask,
                                                  [this](const platform::PointerEvent&) { monitorPosition(); }));
    // The local monitor returns the event unchanged, so the application still receives the move.
    monitors_.push_back(pointer->addLocalMonitor(platform::kMouseMovedMask, [this](const platform::PointerEvent& e) {
        monitorPosition();
        return std::optional<platform::PointerEvent>(e);
    }));
    monitors_.push_back(pointer->addGlobalMonitor(platform::kLeftMouseDownMask, [this](const platform::PointerEvent&) {
        QXLogger::log(OSLogType::Debug, "leftMouseDown global");
        monitorLeftClick();
    }));
}

QXMouseManager::~QXMouseManager() {
    if (stationaryTimer_) stationaryTimer_->invalidate();
    // The monitors are removed only while a runtime is current. The timer is stopped first so that
    // it cannot call into a destroyed manager.
    if (!rt::Runtime::currentOrNull()) return;
    for (auto token : monitors_) {
        if (token) pointer_->removeMonitor(token);
    }
}

void QXMouseManager::monitorPosition() {
    if (!shell_->hasFramePlayer()) return;
    auto glassScreen = screenForDisplayID(displays_, DisplayManager::glassDisplay());
    if (!glassScreen) {
        QXLogger::log(OSLogType::Info, "Quorix Dislay not found");
        QXLogger::log(OSLogType::Error, "QXMouseManager: glassScreen not found");
        return;
    }
    const platform::DisplayRect frame = glassScreen->frame();

    // Only the first move after becoming stationary posts QXMouseMovedNotification.
    if (isStationary) {
        isStationary = false;
        rt::Runtime::current().notificationCenter().post(QXMouseMovedNotification);
    }
    if (stationaryTimer_) stationaryTimer_->invalidate();
    stationaryTimer_ = rt::Timer::schedule(rt::Runtime::current().main(), kStationaryDelay, false,
                                           [this](rt::Timer&) { becomeStationary(); });

    auto& pointer = pointer_;
    const platform::DisplayPoint cursor = pointer->location();
    // Example: with the glasses' frame at x 1920 to 3840, a cursor at x 1915 tests x 1923, which
    // is inside, so the cursor is sent back. kSafeMargin stops it short of the edge.
    if (frame.contains({cursor.x + kSafeMargin, cursor.y + kSafeMargin})) {
        QXLogger::log(OSLogType::Info, "QXMouseManager: Cursor is running out of safe area. Reset cursor current position " +
                                           displaytext::point(cursor) + " to last safe position " +
                                           displaytext::point(lastSafePosition) + ".");
        auto& server = displays_;
        const double mainHeight = server->bounds(server->mainDisplayID()).height;
        // The warp point is measured from the top of the main display, so the screen-space y is
        // flipped: a main height of 1080 and y 300 give 780.
        pointer->warp({lastSafePosition.x, mainHeight - lastSafePosition.y});
    } else {
        lastSafePosition = cursor;
    }
}

void QXMouseManager::becomeStationary() {
    isStationary = true;
    rt::Runtime::current().notificationCenter().post(QXMouseBecomeStationaryNotification);
}

void QXMouseManager::monitorLeftClick() {
    // Shows the toast once each time shouldMonitorLeftClick is set.
    if (!shouldMonitorLeftClick) return;
    shell_->showToastInMainWindow(
        localizedString("Screen recording has started, click the menu bar to end recording"));
    shouldMonitorLeftClick = false;
}
