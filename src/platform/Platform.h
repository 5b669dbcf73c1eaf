#pragma once

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "runtime/Runtime.h"

// Platform services and the application's seams are installed per runtime
// and stay until its workers have ended, so a block still finishing on a
// worker while the program stops finds them:
// the program's world (src/app) installs every backend and seam at start-up,
// a test installs the ones it needs. Nothing is made on demand: asking for a
// service nobody installed is a wiring fault and stops the program with the
// service's name.
namespace platform {

template <class Service>
struct Installed {
    std::mutex mutex;
    std::shared_ptr<Service> service;
};

// The readable name of a type, for the message of a missing service.
inline std::string serviceName(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

// Writes "platform: no <name> is installed" to standard error and aborts: a
// service missing from the world is a fault of the program's wiring, not a
// state the caller could handle.
[[noreturn]] inline void missingService(const std::type_info& type) {
    std::fprintf(stderr, "platform: no %s is installed in this runtime's world\n", serviceName(type).c_str());
    std::fflush(stderr);
    std::abort();
}

template <class Service>
void install(std::shared_ptr<Service> service) {
    auto slot = rt::Runtime::current().sharedUntilWorkersEnd<Installed<Service>>();
    std::lock_guard lock(slot->mutex);
    slot->service = std::move(service);
}

// The installed service; a missing one aborts, naming it.
template <class Service>
std::shared_ptr<Service> use() {
    auto slot = rt::Runtime::current().sharedUntilWorkersEnd<Installed<Service>>();
    std::shared_ptr<Service> service;
    {
        std::lock_guard lock(slot->mutex);
        service = slot->service;
    }
    if (!service) missingService(typeid(Service));
    return service;
}

// For the few seams whose absence is a state of its own (no application
// delegate in a tool): the installed service or none.
template <class Service>
std::shared_ptr<Service> find() {
    auto slot = rt::Runtime::current().sharedUntilWorkersEnd<Installed<Service>>();
    std::lock_guard lock(slot->mutex);
    return slot->service;
}

// Installations that undo themselves: each install() is recorded and the
// destructor removes them in the reverse order, so what was set up last goes
// first. Made and destroyed on the runtime's main thread, with that runtime
// current.
class Installations {
public:
    Installations() = default;
    Installations(const Installations&) = delete;
    Installations& operator=(const Installations&) = delete;
    ~Installations() { clear(); }

    template <class Service>
    std::shared_ptr<Service> install(std::shared_ptr<Service> service) {
        platform::install<Service>(service);
        undo_.push_back([] { platform::install<Service>(nullptr); });
        return service;
    }
    // Any other step to undo in reverse order with the installations.
    void onTeardown(std::function<void()> step) { undo_.push_back(std::move(step)); }

    void clear() {
        while (!undo_.empty()) {
            auto step = std::move(undo_.back());
            undo_.pop_back();
            step();
        }
    }

private:
    std::vector<std::function<void()>> undo_;
};

}  // namespace platform
