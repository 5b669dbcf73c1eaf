// Serial-queue hops per second, beside a bare mutex-and-deque queue with one
// worker thread measured in the same run: the ratio is the runtime's cost.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/Runtime.h"
#include "runtime/Semaphore.h"

namespace {

constexpr int kHops = 10000;

void SerialQueueHops(benchmark::State& state) {
    // A real runtime keeps its defaults in the temporary folder. The queue is made once, outside
    // the loop, so only the hops are timed.
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    auto queue = runtime->makeSerialQueue("bench");
    for (auto _ : state) {
        rt::Semaphore done(*runtime);
        // remaining is a plain int decremented on the queue, so the count holds only while the
        // queue runs its closures one at a time. The closure that brings it to zero signals done.
        int remaining = kHops;
        for (int i = 0; i < kHops; ++i) {
            queue->async([&] {
                if (--remaining == 0) done.signal();
            });
        }
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kHops);
}
// Real time is used because the work runs on the queue's thread while the calling thread mostly
// waits.
BENCHMARK(SerialQueueHops)->UseRealTime();

// The baseline: the least a thread-hopping queue can do.
class BareQueue {
public:
    // worker_ is declared last, so the mutex, condition variable, deque and flag exist before the
    // thread starts running loop.
    BareQueue() : worker_([this] { loop(); }) {}
    ~BareQueue() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        worker_.join();
    }
    void async(std::function<void()> f) {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(f));
        }
        cv_.notify_one();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock, [&] { return stop_ || !work_.empty(); });
            // The loop returns only when stop_ is set and the deque is empty, so work queued
            // before destruction still runs.
            if (work_.empty()) return;
            auto f = std::move(work_.front());
            work_.pop_front();
            // The lock is released while f runs, so async can keep queuing meanwhile.
            lock.unlock();
            f();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    bool stop_ = false;
    std::thread worker_;
};

void BareMutexDequeHops(benchmark::State& state) {
    BareQueue queue;
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        int remaining = kHops;
        for (int i = 0; i < kHops; ++i) {
            queue.async([&] {
                // remaining is guarded by m, the same mutex under which the waiting predicate
                // reads it.
                std::lock_guard lock(m);
                if (--remaining == 0) cv.notify_one();
            });
        }
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return remaining == 0; });
    }
    state.SetItemsProcessed(state.iterations() * kHops);
}
BENCHMARK(BareMutexDequeHops)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
