#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "runtime/Queue.h"

namespace rt {

// Hands the block to a queue through post and waits until it has run there.
// Returns false, the block not run, when the queue dropped it instead (its
// runtime ended while the block waited): the caller decides what then.
template <class Post>
bool postAndWait(Post&& post, Block& block) {
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool ran = false;
        bool gone = false;
    };
    auto state = std::make_shared<State>();
    // Goes with the last copy of the posted block, whether it ran or not.
    std::shared_ptr<void> token(nullptr, [state](void*) {
        std::lock_guard lock(state->m);
        state->gone = true;
        state->cv.notify_all();
    });
    post([&block, state, token = std::move(token)] {
        block();
        std::lock_guard lock(state->m);
        state->ran = true;
        state->cv.notify_all();
    });
    std::unique_lock lock(state->m);
    state->cv.wait(lock, [&] { return state->ran || state->gone; });
    return state->ran;
}

}  // namespace rt
