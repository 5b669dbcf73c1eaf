#pragma once

#include <memory>
#include <mutex>

#include "runtime/Runtime.h"

// One replaceable implementation of an interface per runtime. The engine
// calls operations that later parts of the SDK (and the interface layer above
// it) provide; each such interface keeps its implementation here. Until one
// is installed, current() answers a stand-in made by StandIn's default
// constructor, so a fresh runtime (a test's) always starts with the stand-in.
template <class Interface, class StandIn>
class APMEngineSeam {
public:
    static void install(std::shared_ptr<Interface> implementation) {
        auto slot = rt::Runtime::current().shared<Slot>();
        std::lock_guard lock(slot->mutex);
        slot->implementation = std::move(implementation);
    }

    static std::shared_ptr<Interface> current() {
        auto slot = rt::Runtime::current().shared<Slot>();
        std::lock_guard lock(slot->mutex);
        if (!slot->implementation) slot->implementation = std::make_shared<StandIn>();
        return slot->implementation;
    }

private:
    struct Slot {
        std::mutex mutex;
        std::shared_ptr<Interface> implementation;
    };
};
