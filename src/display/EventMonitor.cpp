#include "display/EventMonitor.h"

#include "runtime/Runtime.h"

EventMonitor::EventMonitor(std::shared_ptr<platform::Pointer> pointer, platform::PointerEventMask mask,
                           MonitorType monitorType, GlobalHandler globalHandler, LocalHandler localHandler)
    : mask(mask),
      monitorType(monitorType),
      globalHandler(std::move(globalHandler)),
      localHandler(std::move(localHandler)),
      pointer_(std::move(pointer)) {}

EventMonitor::~EventMonitor() {
    // A monitor outlives nothing that installed it; the runtime may already
    // be gone when a long-lived owner is torn down.
    if (monitor && rt::Runtime::currentOrNull()) EventMonitor::stop();
}

void EventMonitor::start() {
    auto& pointer = pointer_;
    platform::PointerMonitorToken token = 0;
    if (monitorType == MonitorType::local) {
        if (!localHandler) return;
        token = pointer->addLocalMonitor(mask, localHandler);
    } else {
        if (!globalHandler) return;
        token = pointer->addGlobalMonitor(mask, globalHandler);
    }
    monitor = token ? std::optional<platform::PointerMonitorToken>(token) : std::nullopt;
}

void EventMonitor::stop() {
    if (!monitor) return;
    // Removed where it was added, even when the world has been taken down.
    pointer_->removeMonitor(*monitor);
    monitor.reset();
}
