#pragma once

#include <functional>
#include <optional>

#include "platform/Pointer.h"

// One system event monitor, global (events sent to other applications) or
// local (events sent to this application), that a screen can switch on and off.
class EventMonitor {
public:
    enum class MonitorType { global, local };
    using GlobalHandler = std::function<void(const platform::PointerEvent&)>;
    using LocalHandler = std::function<std::optional<platform::PointerEvent>(const platform::PointerEvent&)>;

    // The monitor is added to the pointer service given.
    EventMonitor(std::shared_ptr<platform::Pointer> pointer, platform::PointerEventMask mask, MonitorType monitorType,
                 GlobalHandler globalHandler = nullptr, LocalHandler localHandler = nullptr);
    virtual ~EventMonitor();
    EventMonitor(const EventMonitor&) = delete;
    EventMonitor& operator=(const EventMonitor&) = delete;

    // Installs the monitor when it has the handler of its type. Meant for a
    // stopped monitor: a second start replaces the token without removing
    // the first monitor.
    virtual void start();
    // Removes the monitor when one is installed; otherwise nothing.
    virtual void stop();

    std::optional<platform::PointerMonitorToken> monitor;
    platform::PointerEventMask mask;
    MonitorType monitorType;
    GlobalHandler globalHandler;
    LocalHandler localHandler;

private:
    // The pointer service the monitor is added to and removed from.
    std::shared_ptr<platform::Pointer> pointer_;
};
