// The real world: the system clock, a main loop run by the main thread,
// serial queues on threads of their own and a pool for the global queues.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <queue>
#include <thread>

#include "runtime/GlobalQueueLabels.h"
#include "runtime/SyncDispatch.h"
#include "runtime/Runtime.h"

namespace rt {

namespace {

thread_local Queue* tCurrentQueue = nullptr;

using SteadyTime = std::chrono::steady_clock::time_point;

SteadyTime toSteady(double uptime) {
    return SteadyTime(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(uptime)));
}

struct Task {
    double due;
    std::uint64_t seq;
    Block block;
};

struct Later {
    bool operator()(const Task& a, const Task& b) const {
        if (a.due != b.due) return a.due > b.due;
        return a.seq > b.seq;
    }
};

// Deadline-ordered work with the lock and signal its workers wait on.
class WorkList {
public:
    explicit WorkList(const Clock& clock) : clock_(clock) {}

    void push(double due, Block block) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push(Task{due, seq_++, std::move(block)});
        }
        cv_.notify_one();
        if (wake_) wake_();
    }

    // Waits until a task is due (or stop), and takes it.
    bool takeBlocking(Task& out) {
        std::unique_lock lock(mutex_);
        while (true) {
            if (stopped_) return false;
            if (!tasks_.empty()) {
                double due = tasks_.top().due;
                if (due <= clock_.uptime()) {
                    out = std::move(const_cast<Task&>(tasks_.top()));
                    tasks_.pop();
                    return true;
                }
                cv_.wait_until(lock, toSteady(due));
            } else {
                cv_.wait(lock);
            }
        }
    }

    bool takeDue(Task& out) {
        std::lock_guard lock(mutex_);
        if (tasks_.empty() || tasks_.top().due > clock_.uptime()) return false;
        out = std::move(const_cast<Task&>(tasks_.top()));
        tasks_.pop();
        return true;
    }

    std::optional<double> nextDeadline() const {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return std::nullopt;
        return tasks_.top().due;
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
    }

    void restart() {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        tasks_ = {};
    }

    void setWake(std::function<void()> wake) { wake_ = std::move(wake); }

private:
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::priority_queue<Task, std::vector<Task>, Later> tasks_;
    std::uint64_t seq_ = 0;
    bool stopped_ = false;
    std::function<void()> wake_;
};

class RealQueueBase : public Queue {
public:
    RealQueueBase(const Clock& clock, std::string label)
        : clock_(clock), label_(std::move(label)), work_(std::make_shared<WorkList>(clock)) {}
    const std::string& label() const override { return label_; }
    void async(Block block) override { post(clock_.uptime(), std::move(block)); }
    void asyncAt(double deadline, Block block) override { post(deadline, std::move(block)); }
    double uptime() const override { return clock_.uptime(); }

    void sync(Block block) override {
        if (isCurrent()) {
            runAsCurrent(block);
            return;
        }
        postAndWait([this](Block b) { async(std::move(b)); }, block);
    }

protected:
    // The block may run, and release this queue and the last other owner of
    // the work list, before push has signalled the workers: the list is held
    // until push returns.
    void post(double due, Block block) {
        const std::shared_ptr<WorkList> work = work_;
        work->push(due, std::move(block));
    }
    void runAsCurrent(Block& block) { runOn(this, block); }

    static void runOn(Queue* queue, Block& block) {
        Queue* previous = tCurrentQueue;
        tCurrentQueue = queue;
        block();
        tCurrentQueue = previous;
    }

    const Clock& clock_;
    std::string label_;
    // Shared with the queue's worker threads, which may outlive the queue
    // when it is released from inside one of its own blocks.
    std::shared_ptr<WorkList> work_;
};

// A serial queue or a global queue: `threads` workers over one work list.
class ThreadedQueue final : public RealQueueBase {
public:
    ThreadedQueue(const Clock& clock, std::string label, unsigned threads)
        : RealQueueBase(clock, std::move(label)), threads_(threads) {}

    ~ThreadedQueue() override {
        work_->stop();
        for (auto& t : workers_) {
            if (t.get_id() == std::this_thread::get_id()) {
                // Released from inside its own block: the thread ends by itself.
                t.detach();
            } else if (t.joinable()) {
                t.join();
            }
        }
    }

    bool isSerial() const override { return threads_ == 1; }
    bool isCurrent() const override { return tCurrentQueue == this; }

    void async(Block block) override {
        start();
        RealQueueBase::async(std::move(block));
    }
    void asyncAt(double deadline, Block block) override {
        start();
        RealQueueBase::asyncAt(deadline, std::move(block));
    }

private:
    void start() {
        std::call_once(started_, [this] {
            for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([work = work_, self = this] { loop(work, self); });
        });
    }

    // Uses only the shared work list: the queue itself may be gone once the
    // block that released it returns.
    static void loop(std::shared_ptr<WorkList> work, Queue* self) {
        Task task;
        while (work->takeBlocking(task)) {
            runOn(self, task.block);
            task.block = nullptr;
        }
    }

    unsigned threads_;
    std::once_flag started_;
    std::vector<std::thread> workers_;
};

class MainQueue final : public RealQueueBase {
public:
    MainQueue(const Clock& clock, std::thread::id mainThread)
        : RealQueueBase(clock, "com.apple.main-thread"), mainThread_(mainThread) {}

    bool isSerial() const override { return true; }
    bool isCurrent() const override { return std::this_thread::get_id() == mainThread_; }

    void run() {
        work_->restart();
        Task task;
        while (work_->takeBlocking(task)) {
            runAsCurrent(task.block);
            task.block = nullptr;
        }
    }
    void stop() { work_->stop(); }

    std::size_t drain() {
        std::size_t ran = 0;
        Task task;
        while (work_->takeDue(task)) {
            runAsCurrent(task.block);
            task.block = nullptr;
            ++ran;
        }
        return ran;
    }

    std::optional<double> nextDeadline() const { return work_->nextDeadline(); }
    void setWake(std::function<void()> wake) { work_->setWake(std::move(wake)); }
    void clear() { work_->clear(); }

private:
    std::thread::id mainThread_;
};

class RealRuntime final : public Runtime {
public:
    explicit RealRuntime(const Options& options)
        : Runtime(options), mainThread_(std::this_thread::get_id()), main_(clock_, mainThread_) {
        const unsigned pool = std::max(2u, std::thread::hardware_concurrency());
        for (auto [qos, label] : kGlobalQueueLabels) globals_.emplace(qos, std::make_unique<ThreadedQueue>(clock_, label, pool));
        installNotificationCenter();
    }

    ~RealRuntime() override {
        destroySharedInstances();
        globals_.clear();
        main_.clear();
    }

    bool isVirtual() const override { return false; }
    Clock& clock() override { return clock_; }
    Queue& main() override { return main_; }
    Queue& global(QoS qos) override { return *globals_.at(qos); }
    std::shared_ptr<Queue> makeSerialQueue(std::string label, QoS) override {
        return std::make_shared<ThreadedQueue>(clock_, std::move(label), 1);
    }
    bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

    void runMainLoop() override { main_.run(); }
    void stopMainLoop() override { main_.stop(); }
    std::size_t drainMainQueue() override { return main_.drain(); }
    std::optional<double> nextMainDeadline() const override { return main_.nextDeadline(); }
    void setMainWakeHandler(std::function<void()> handler) override { main_.setWake(std::move(handler)); }

    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const std::function<bool()>& ready,
                   double deadline) override {
        if (deadline < 0) {
            cv.wait(lock, ready);
            return true;
        }
        return cv.wait_until(lock, toSteady(deadline), ready);
    }

private:
    SystemClock clock_;
    std::thread::id mainThread_;
    MainQueue main_;
    std::map<QoS, std::unique_ptr<ThreadedQueue>> globals_;
};

}  // namespace

std::unique_ptr<Runtime> makeRealRuntime(const Runtime::Options& options) {
    return std::make_unique<RealRuntime>(options);
}

}  // namespace rt
