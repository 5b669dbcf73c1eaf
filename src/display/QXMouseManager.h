#pragma once

#include <memory>
#include <vector>

#include "platform/DisplayServer.h"
#include "platform/Pointer.h"
#include "runtime/Timer.h"

class DisplayShell;

inline constexpr const char* QXMouseMovedNotification = "QXMouseMovedNotification";
inline constexpr const char* QXMouseBecomeStationaryNotification = "QXMouseBecomeStationaryNotification";

// Watches the mouse while the 3D conversion runs: keeps the cursor off the
// glasses' screen, which shows the converted picture and is no desktop, and
// tells the frame player when the mouse starts moving and when it has been
// still for kStationaryDelay. The shared instance takes the pointer, the
// displays and the shell from the runtime's world when it is made. Main
// thread only.
class QXMouseManager {
public:
    // Created on first use; its creation starts the monitoring.
    static std::shared_ptr<QXMouseManager> shared();

    QXMouseManager();
    ~QXMouseManager();
    QXMouseManager(const QXMouseManager&) = delete;
    QXMouseManager& operator=(const QXMouseManager&) = delete;

    void monitorPosition();
    void becomeStationary();
    void monitorLeftClick();

    platform::DisplayPoint lastSafePosition;  // screen space
    bool needScreenRecordingForDebug = false;
    bool shouldMonitorLeftClick = false;
    bool isStationary = false;

    static constexpr double kStationaryDelay = 1.0;
    // The cursor's tip is tested this far right of and above its hot spot.
    static constexpr double kSafeMargin = 8;

private:
    // The pointer service the monitors were added to; they are removed there.
    std::shared_ptr<platform::Pointer> pointer_;
    std::shared_ptr<platform::DisplayServer> displays_;
    std::shared_ptr<DisplayShell> shell_;
    std::vector<platform::PointerMonitorToken> monitors_;
    std::shared_ptr<rt::Timer> stationaryTimer_;
};
