#pragma once

#include <memory>
#include <mutex>

#include "runtime/Runtime.h"

// Platform services are installed per runtime: the program installs the
// Linux or the simulated backend of each at start-up, a test installs the
// simulated ones it needs. A service nobody installed is made by its
// interface's makeDefault() (the Linux backend) on first use.
namespace platform {

template <class Service>
struct Installed {
    std::mutex mutex;
    std::shared_ptr<Service> service;
};

template <class Service>
void install(std::shared_ptr<Service> service) {
    auto slot = rt::Runtime::current().shared<Installed<Service>>();
    std::lock_guard lock(slot->mutex);
    slot->service = std::move(service);
}

template <class Service>
std::shared_ptr<Service> use() {
    auto slot = rt::Runtime::current().shared<Installed<Service>>();
    std::lock_guard lock(slot->mutex);
    if (!slot->service) slot->service = Service::makeDefault();
    return slot->service;
}

}  // namespace platform
