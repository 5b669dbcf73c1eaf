/*
 * Keeps one experiment manager per runtime in a mutex-guarded slot. install replaces it, and
 * sharedInstance returns a copy of the pointer, which is null until something is installed.
 */
#include "analytics/engine/APMExperimentManagerProvider.h"

#include <mutex>

#include "analytics/configuration/APMEManagerSeam.h"
#include "runtime/Runtime.h"

namespace {

struct ManagerSlot {
    std::mutex mutex;
    std::shared_ptr<APMEManagerSeam> manager;
};

}  // namespace

std::shared_ptr<APMEManagerSeam> APMExperimentManagerProvider::sharedInstance() {
    auto slot = rt::Runtime::current().shared<ManagerSlot>();
    std::lock_guard lock(slot->mutex);
    return slot->manager;
}

void APMExperimentManagerProvider::install(std::shared_ptr<APMEManagerSeam> manager) {
    auto slot = rt::Runtime::current().shared<ManagerSlot>();
    std::lock_guard lock(slot->mutex);
    slot->manager = std::move(manager);
}
