#pragma once

#include <condition_variable>
#include <mutex>

#include "runtime/Queue.h"

namespace rt {

// Hands the block to a queue through post and waits until it has run there.
template <class Post>
void postAndWait(Post&& post, Block& block) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
        block();
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
}

}  // namespace rt
