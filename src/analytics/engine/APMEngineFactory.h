#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "runtime/Runtime.h"

// How the engine makes a component that a later part of the SDK (or the
// interface layer) provides: one replaceable factory per runtime. Until one
// is installed, make() answers a stand-in made by StandIn's constructor from
// the same arguments.
template <class Product, class StandIn, class... Args>
class APMEngineFactory {
public:
    using Factory = std::function<std::shared_ptr<Product>(Args...)>;

    static void install(Factory factory) {
        auto slot = rt::Runtime::current().shared<Slot>();
        std::lock_guard lock(slot->mutex);
        slot->factory = std::move(factory);
    }

    static std::shared_ptr<Product> make(Args... args) {
        Factory factory;
        {
            auto slot = rt::Runtime::current().shared<Slot>();
            std::lock_guard lock(slot->mutex);
            factory = slot->factory;
        }
        if (factory) return factory(args...);
        return std::make_shared<StandIn>(args...);
    }

private:
    struct Slot {
        std::mutex mutex;
        Factory factory;
    };
};
