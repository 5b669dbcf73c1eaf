// The virtual world: one thread, one virtual clock, and one list of due work
// shared by every queue, ordered by deadline and then by the order in which
// the work was scheduled. Serial order per queue follows from that order.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <thread>

#include "runtime/GlobalQueueLabels.h"
#include "runtime/SyncDispatch.h"
#include "runtime/Runtime.h"

namespace rt {

namespace {

class VirtualRuntime;

struct Task {
    double due;
    std::uint64_t seq;
    Queue* queue;
    Block block;
    const void* tag = nullptr;  // set for a block others may join
};

struct Later {
    bool operator()(const Task& a, const Task& b) const {
        if (a.due != b.due) return a.due > b.due;
        return a.seq > b.seq;
    }
};

// The waiting tasks, in deadline order, open to a look at all of them.
struct TaskHeap : std::priority_queue<Task, std::vector<Task>, Later> {
    using std::priority_queue<Task, std::vector<Task>, Later>::c;
};

class VirtualQueue final : public Queue {
public:
    VirtualQueue(VirtualRuntime& world, std::string label, bool serial, bool isMain)
        : world_(world), label_(std::move(label)), serial_(serial), main_(isMain) {}

    const std::string& label() const override { return label_; }
    bool isSerial() const override { return serial_; }
    void async(Block block) override;
    void asyncAt(double deadline, Block block) override;
    void asyncJoinable(const void* tag, Block block) override;
    bool joinLast(const void* tag, const std::function<bool()>& join) override;
    void sync(Block block) override;
    bool isCurrent() const override;
    double uptime() const override;

private:
    VirtualRuntime& world_;
    std::string label_;
    bool serial_;
    bool main_;
};

class VirtualRuntime final : public Runtime {
public:
    explicit VirtualRuntime(const Options& options)
        : Runtime(options),
          clock_(options.wallStart),
          thread_(std::this_thread::get_id()),
          main_(*this, "com.apple.main-thread", true, true) {
        for (auto [qos, label] : kGlobalQueueLabels) globals_.emplace(qos, std::make_unique<VirtualQueue>(*this, label, false, false));
        installNotificationCenter();
    }

    ~VirtualRuntime() override {
        destroySharedInstances();
        destroyLateInstances();
        destroySharedInstances();
        // Blocks that never ran are let go outside the lock: what they hold
        // may still queue work (a log line) as it is released.
        for (;;) {
            decltype(tasks_) dropped;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) break;
                std::swap(dropped, tasks_);
            }
        }
    }

    bool isVirtual() const override { return true; }
    Clock& clock() override { return clock_; }
    Queue& main() override { return main_; }
    Queue& global(QoS qos) override { return *globals_.at(qos); }
    std::shared_ptr<Queue> makeSerialQueue(std::string label, QoS) override {
        return std::make_shared<VirtualQueue>(*this, std::move(label), true, false);
    }
    bool isMainThread() const override { return std::this_thread::get_id() == thread_; }

    void runMainLoop() override { runUntilIdle(); }
    void stopMainLoop() override {}
    std::size_t drainMainQueue() override { return runUntilIdle(); }
    std::optional<double> nextMainDeadline() const override {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return std::nullopt;
        return tasks_.top().due;
    }
    void setMainWakeHandler(std::function<void()>) override {}

    VirtualClock& virtualClock() override { return clock_; }

    std::size_t runUntilIdle() override {
        std::size_t ran = 0;
        while (runOne(clock_.uptime())) ++ran;
        return ran;
    }

    void advance(double seconds) override {
        const double target = clock_.uptime() + (seconds > 0 ? seconds : 0.0);
        while (runOne(target)) {
        }
        clock_.advanceTo(target);
        runUntilIdle();
    }

    bool runUntil(const std::function<bool()>& done, double realTimeoutSeconds) override {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(realTimeoutSeconds);
        while (true) {
            runUntilIdle();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            // Work handed over by other threads wakes us; nothing here waits
            // on the virtual clock.
            if (!hasDueLocked(clock_.uptime())) {
                if (cv_.wait_until(lock, limit, [&] { return hasDueLocked(clock_.uptime()); })) continue;
                lock.unlock();
                runUntilIdle();
                return done();
            }
        }
    }

    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable&, const std::function<bool()>& ready,
                   double deadline) override {
        const bool forever = deadline < 0;
        while (!ready()) {
            lock.unlock();
            const double limit = forever ? clock_.uptime() : deadline;
            bool ran = runOne(forever ? std::numeric_limits<double>::infinity() : limit);
            lock.lock();
            if (ran) continue;
            if (forever) return ready();
            clock_.advanceTo(deadline);
            return ready();
        }
        return true;
    }

    void post(double due, Queue* queue, Block block, const void* tag = nullptr) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push(Task{due, nextSeq_++, queue, std::move(block), tag});
        }
        cv_.notify_all();
    }

    // See Queue::joinLast: the queue's latest task due by now must be the
    // tagged one.
    bool joinLast(const Queue* queue, const void* tag, const std::function<bool()>& join) {
        std::lock_guard lock(mutex_);
        if (!tag) return false;
        const double now = clock_.uptime();
        const Task* last = nullptr;
        for (const Task& task : tasks_.c) {
            if (task.queue != queue || task.due > now) continue;
            if (!last || Later()(task, *last)) last = &task;
        }
        return last && last->tag == tag && join();
    }

    Queue* currentQueue() const { return current_.empty() ? nullptr : current_.back(); }

    void runInline(Queue* queue, Block& block) {
        current_.push_back(queue);
        struct Pop {
            std::vector<Queue*>& s;
            ~Pop() { s.pop_back(); }
        } pop{current_};
        block();
    }

private:
    bool hasDueLocked(double limit) const { return !tasks_.empty() && tasks_.top().due <= limit; }

    // Runs the earliest task due by the limit, moving the clock to its
    // deadline first; false when there is none.
    bool runOne(double limit) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (!hasDueLocked(limit)) return false;
            task = std::move(const_cast<Task&>(tasks_.top()));
            tasks_.pop();
        }
        clock_.advanceTo(task.due);
        runInline(task.queue, task.block);
        return true;
    }

    VirtualClock clock_;
    std::thread::id thread_;
    VirtualQueue main_;
    std::map<QoS, std::unique_ptr<VirtualQueue>> globals_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    TaskHeap tasks_;
    std::uint64_t nextSeq_ = 0;
    std::vector<Queue*> current_;
};

void VirtualQueue::async(Block block) { world_.post(world_.clock().uptime(), this, std::move(block)); }

void VirtualQueue::asyncAt(double deadline, Block block) {
    world_.post(std::max(deadline, world_.clock().uptime()), this, std::move(block));
}

void VirtualQueue::asyncJoinable(const void* tag, Block block) {
    world_.post(world_.clock().uptime(), this, std::move(block), tag);
}

bool VirtualQueue::joinLast(const void* tag, const std::function<bool()>& join) {
    return world_.joinLast(this, tag, join);
}

void VirtualQueue::sync(Block block) {
    if (world_.isMainThread()) {
        world_.runInline(this, block);
        return;
    }
    // Another thread (a device or network thread) waits for the test to drain.
    // Dropped when the world ends first: the thread goes on without it.
    postAndWait([this](Block b) { world_.post(world_.clock().uptime(), this, std::move(b)); }, block);
}

bool VirtualQueue::isCurrent() const {
    if (!world_.isMainThread()) return false;
    Queue* current = world_.currentQueue();
    if (!current) return main_;  // code outside any block runs on the main queue
    return current == this;
}

double VirtualQueue::uptime() const { return world_.clock().uptime(); }

}  // namespace

std::unique_ptr<Runtime> makeVirtualRuntime(const Runtime::Options& options) {
    return std::make_unique<VirtualRuntime>(options);
}

}  // namespace rt
