#include "display/EventMonitor.h"

#include "platform/Platform.h"

EventMonitor::EventMonitor(platform::PointerEventMask mask, MonitorType monitorType, GlobalHandler globalHandler,
                           LocalHandler localHandler)
    : mask(mask),
      monitorType(monitorType),
      globalHandler(std::move(globalHandler)),
      localHandler(std::move(localHandler)) {}

EventMonitor::~EventMonitor() {
    // A monitor outlives nothing that installed it; the runtime may already
    // be gone when a long-lived owner is torn down.
    if (monitor && rt::Runtime::currentOrNull()) EventMonitor::stop();
}

void EventMonitor::start() {
    auto pointer = platform::use<platform::Pointer>();
    platform::PointerMonitorToken token = 0;
    if (monitorType == MonitorType::local) {
        if (!localHandler) return;
        token = pointer->addLocalMonitor(mask, localHandler);
    } else {
        if (!globalHandler) return;
        token = pointer->addGlobalMonitor(mask, globalHandler);
    }
    monitor = token ? std::optional<platform::PointerMonitorToken>(token) : std::nullopt;
    if (monitor) pointer_ = std::move(pointer);
}

void EventMonitor::stop() {
    if (!monitor) return;
    // Removed where it was added, even when the world has been taken down.
    if (pointer_) pointer_->removeMonitor(*monitor);
    pointer_.reset();
    monitor.reset();
}
