#pragma once

#include <memory>
#include <mutex>

#include "runtime/Runtime.h"

// The one object of type T a runtime answers with: the one a layer above
// installed, or, until one does, a stand-in of type StandIn made on first
// use. A lower layer asks through it what only a layer above knows.
template <typename T, typename StandIn>
class APMInstalledAnswer {
public:
    static void install(std::shared_ptr<T> answer) {
        auto slot = rt::Runtime::current().shared<Slot>();
        std::lock_guard lock(slot->mutex);
        slot->answer = std::move(answer);
    }

    static std::shared_ptr<T> current() {
        auto slot = rt::Runtime::current().shared<Slot>();
        std::lock_guard lock(slot->mutex);
        if (!slot->answer) slot->answer = std::make_shared<StandIn>();
        return slot->answer;
    }

private:
    struct Slot {
        std::mutex mutex;
        std::shared_ptr<T> answer;
    };
};
