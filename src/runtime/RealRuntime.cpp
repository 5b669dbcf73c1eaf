// The real world: the system clock, a main loop run by the main thread,
// serial queues on threads of their own and a pool for the global queues.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <queue>
#include <thread>

#include "runtime/GlobalQueueLabels.h"
#include "runtime/SyncDispatch.h"
#include "runtime/Runtime.h"
#include "runtime/ThreadName.h"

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

// Deadline-ordered work with the lock and signal its workers wait on.
//
// The list of a serial queue also keeps the queue's exclusive right to run:
// its one worker holds it from taking a block until it comes back for the
// next, and a thread calling sync may take it instead, when nothing is
// running and nothing is due, to run its block in place without a hand-off.
class WorkList {
public:
    WorkList(std::shared_ptr<const Clock> clock, bool serial) : clock_(std::move(clock)), serial_(serial) {}

    // Whether the list now holds more work than it has idle workers for.
    bool push(double due, Block block, const void* tag = nullptr) {
        bool busy = false;
        {
            std::lock_guard lock(mutex_);
            // Nothing will ever run it; it goes, outside the lock, as the
            // block's captures may hand other work to this list.
            if (closed_) return false;
            tasks_.push(Task{due, seq_++, std::move(block), tag});
            busy = tasks_.size() > idle_;
        }
        cv_.notify_one();
        std::lock_guard lock(wakeMutex_);
        if (wake_) wake_();
        return busy;
    }

    // Waits until a task is due (or stop), and takes it. On a serial list the
    // worker gives up the right to run it took with the previous task, and
    // waits while a caller holds it.
    bool takeBlocking(Task& out) {
        std::unique_lock lock(mutex_);
        if (holder_ == Holder::Worker) holder_ = Holder::None;
        while (true) {
            if (stopped_) return false;
            if (holder_ == Holder::Caller) {
                cv_.wait(lock);
                continue;
            }
            if (!tasks_.empty()) {
                double due = tasks_.top().due;
                if (due <= clock_->uptime()) {
                    out = std::move(const_cast<Task&>(tasks_.top()));
                    tasks_.pop();
                    if (serial_) {
                        holder_ = Holder::Worker;
                        worker_ = std::this_thread::get_id();
                    }
                    return true;
                }
                ++idle_;
                cv_.wait_until(lock, toSteady(due));
                --idle_;
            } else {
                ++idle_;
                cv_.wait(lock);
                --idle_;
            }
        }
    }

    // Takes the serial queue's right to run for the calling thread when no
    // block runs and none is due: a block run now comes after every block
    // due before it, and those queued later wait until releaseForCaller.
    bool holdForCaller() {
        std::lock_guard lock(mutex_);
        if (!serial_ || stopped_ || holder_ != Holder::None) return false;
        if (!tasks_.empty() && tasks_.top().due <= clock_->uptime()) return false;
        holder_ = Holder::Caller;
        caller_ = std::this_thread::get_id();
        return true;
    }

    // The serial worker gives the right to run back from inside its block,
    // once the block's own work is done, as it would when it comes back for
    // the next one. Any other thread: nothing happens.
    void releaseFromWorker() {
        std::lock_guard lock(mutex_);
        if (holder_ == Holder::Worker && worker_ == std::this_thread::get_id()) holder_ = Holder::None;
    }

    void releaseForCaller() {
        bool waiting = false;
        {
            std::lock_guard lock(mutex_);
            holder_ = Holder::None;
            waiting = !tasks_.empty() || closed_;
        }
        if (waiting) cv_.notify_all();
    }

    // Returns once no other thread runs a block of this list in place, as
    // joining a worker waits for the block it runs.
    void awaitCaller() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return holder_ != Holder::Caller || caller_ == std::this_thread::get_id(); });
    }

    // See Queue::joinLast. The task a block pushed now would follow is the
    // latest of those due by now; it must be the tagged one.
    bool joinLast(const void* tag, const std::function<bool()>& join) {
        std::lock_guard lock(mutex_);
        if (!tag || closed_) return false;
        const double now = clock_->uptime();
        const Task* last = nullptr;
        for (const Task& task : tasks_.c) {
            if (task.due > now) continue;
            if (!last || Later()(task, *last)) last = &task;
        }
        return last && last->tag == tag && join();
    }

    bool takeDue(Task& out) {
        std::lock_guard lock(mutex_);
        if (tasks_.empty() || tasks_.top().due > clock_->uptime()) return false;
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
        decltype(tasks_) dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(tasks_);
        }
    }

    // For good: what is waiting and whatever comes later is dropped, so no
    // block that holds its own queue keeps it alive.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            stopped_ = true;
        }
        cv_.notify_all();
        clear();
    }

    // Once this returns, the handler given before is no longer being called:
    // its owner may go.
    void setWake(std::function<void()> wake) {
        std::lock_guard lock(wakeMutex_);
        wake_ = std::move(wake);
    }

private:
    enum class Holder { None, Worker, Caller };

    std::shared_ptr<const Clock> clock_;
    const bool serial_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    TaskHeap tasks_;
    std::uint64_t seq_ = 0;
    std::size_t idle_ = 0;  // workers waiting in takeBlocking
    bool stopped_ = false;
    bool closed_ = false;
    Holder holder_ = Holder::None;  // who may run a block of a serial list now
    std::thread::id caller_;        // the thread that holds it as the caller
    std::thread::id worker_;        // the worker thread, once it has held it
    std::mutex wakeMutex_;
    std::function<void()> wake_;
};

// Every worker thread of the runtime's queues. The runtime stops and joins
// them all before its clock and queues go, so no block outlives it; a queue
// released from inside one of its own blocks cannot join its own thread and
// leaves it here, to be joined once it has ended (by the next queue that
// ends) or by the runtime.
class WorkerSet {
public:
    using Id = std::uint64_t;

    // Starts a worker over the work list; none once the runtime has ended.
    std::optional<Id> spawn(const std::shared_ptr<WorkList>& work, std::string name, std::function<void()> body) {
        std::lock_guard lock(mutex_);
        if (closed_) return std::nullopt;
        const Id id = nextId_++;
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([name = std::move(name), body = std::move(body), done] {
            nameCurrentThread(name);
            body();
            done->store(true);
        });
        workers_.emplace(id, Worker{std::move(thread), work, std::move(done)});
        return id;
    }

    // Joins the given workers, whose work list has been stopped, and any
    // worker left behind earlier that has ended; the calling thread is left
    // for later.
    void release(const std::vector<Id>& ids) {
        std::vector<std::thread> toJoin;
        {
            std::lock_guard lock(mutex_);
            for (Id id : ids) {
                auto it = workers_.find(id);
                if (it == workers_.end()) continue;  // the runtime has joined it already
                if (it->second.thread.get_id() == std::this_thread::get_id()) {
                    orphans_.push_back(std::move(it->second));
                } else {
                    toJoin.push_back(std::move(it->second.thread));
                }
                workers_.erase(it);
            }
            takeFinishedOrphans(toJoin);
        }
        for (auto& t : toJoin) t.join();
    }

    bool closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // The runtime's end: no new workers; every work list closes, dropping
    // what waits in it, and every worker is joined. The lists close before
    // the joins: a worker waiting in another queue's sync for a block that
    // queue will never run is woken by the drop and goes on.
    void closeAndJoin() {
        std::vector<std::thread> toJoin;
        std::vector<std::shared_ptr<WorkList>> lists;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            for (auto& [id, worker] : workers_) {
                if (auto work = worker.work.lock()) lists.push_back(std::move(work));
                toJoin.push_back(std::move(worker.thread));
            }
            workers_.clear();
            for (auto& orphan : orphans_) toJoin.push_back(std::move(orphan.thread));
            orphans_.clear();
        }
        // Outside the lock: a dropped block may hold the last owner of a
        // queue, whose end releases its workers here. A block run in place
        // by a caller is waited for as a worker is joined, once every list
        // has closed and woken those waiting in a sync.
        for (auto& work : lists) work->close();
        for (auto& work : lists) work->awaitCaller();
        for (auto& t : toJoin) {
            if (t.get_id() == std::this_thread::get_id()) {
                t.detach();  // the runtime ends inside one of its own blocks
            } else {
                t.join();
            }
        }
    }

private:
    struct Worker {
        std::thread thread;
        std::weak_ptr<WorkList> work;
        std::shared_ptr<std::atomic<bool>> done;  // set as the thread's last act
    };

    // Only orphans that have ended are joined here, so no thread ever waits
    // on a block still running (which might be waiting on it in turn).
    void takeFinishedOrphans(std::vector<std::thread>& toJoin) {
        for (auto it = orphans_.begin(); it != orphans_.end();) {
            if (it->done->load()) {
                toJoin.push_back(std::move(it->thread));
                it = orphans_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    bool closed_ = false;
    Id nextId_ = 0;
    std::map<Id, Worker> workers_;
    std::vector<Worker> orphans_;
};

class RealQueueBase : public Queue {
public:
    RealQueueBase(std::shared_ptr<const Clock> clock, std::string label, bool serial)
        : clock_(clock), label_(std::move(label)), work_(std::make_shared<WorkList>(std::move(clock), serial)) {}
    const std::string& label() const override { return label_; }
    void async(Block block) override { post(clock_->uptime(), std::move(block)); }
    void asyncAt(double deadline, Block block) override { post(deadline, std::move(block)); }
    void asyncJoinable(const void* tag, Block block) override { post(clock_->uptime(), std::move(block), tag); }
    bool joinLast(const void* tag, const std::function<bool()>& join) override { return work_->joinLast(tag, join); }
    double uptime() const override { return clock_->uptime(); }

    void sync(Block block) override {
        if (isCurrent()) {
            runAsCurrent(block);
            return;
        }
        // The block's exception reaches the caller, as when the block runs
        // on the caller's thread.
        std::exception_ptr failure;
        Block guarded = [&block, &failure] {
            try {
                block();
            } catch (...) {
                failure = std::current_exception();
            }
        };
        // Dropped because the runtime ended while it waited: no worker will
        // run it, so it runs here, as it would have after the end.
        if (!postAndWait([this](Block b) { async(std::move(b)); }, guarded)) runAsCurrent(block);
        if (failure) std::rethrow_exception(failure);
    }

protected:
    // The block may run, and release this queue and the last other owner of
    // the work list, before push has signalled the workers: the list is held
    // until push returns.
    // Whether the work list has more work than idle workers.
    bool post(double due, Block block, const void* tag = nullptr) {
        const std::shared_ptr<WorkList> work = work_;
        return work->push(due, std::move(block), tag);
    }
    void runAsCurrent(Block& block) { runOn(this, block); }

    static void runOn(Queue* queue, Block& block) {
        Queue* previous = tCurrentQueue;
        tCurrentQueue = queue;
        block();
        tCurrentQueue = previous;
    }

    // Shared with the runtime: a queue someone still holds after the runtime
    // has ended takes blocks that never run, and reads a clock that is there.
    std::shared_ptr<const Clock> clock_;
    std::string label_;
    // Shared with the queue's worker threads, which may outlive the queue
    // when it is released from inside one of its own blocks.
    std::shared_ptr<WorkList> work_;
};

// A serial queue or a global queue: up to `threads` workers over one work
// list. Workers start as work arrives that the idle ones cannot take, so a
// queue nobody uses has no thread and a pool grows only to what runs at once.
class ThreadedQueue final : public RealQueueBase {
public:
    ThreadedQueue(std::shared_ptr<const Clock> clock, std::string label, unsigned threads,
                  std::shared_ptr<WorkerSet> workers)
        : RealQueueBase(std::move(clock), std::move(label), threads == 1),
          threads_(threads),
          workerSet_(std::move(workers)) {}

    // Released from inside its own block, the worker running that block is
    // joined later, by the next queue that ends or by the runtime.
    ~ThreadedQueue() override {
        work_->stop();
        std::vector<WorkerSet::Id> workers;
        {
            std::lock_guard lock(growth_);
            workers = workers_;
        }
        workerSet_->release(workers);
    }

    bool isSerial() const override { return threads_ == 1; }
    bool isCurrent() const override { return tCurrentQueue == this; }

    // Once the runtime has ended no worker would ever run the block, so it
    // runs here; nothing else runs on the queue any more. A serial queue
    // that is idle runs the block here too, holding its right to run: the
    // block is ordered with the queue's others as if handed to its worker
    // and sees the queue as current; it runs under the caller's thread name.
    // Its exception reaches the caller, with the queue released, as it does
    // from a block handed over. A queue's
    // first block is handed over, starting the worker as always, so the
    // queue has its named thread.
    void sync(Block block) override {
        if (workerSet_->closed()) {
            runAsCurrent(block);
            return;
        }
        if (threads_ == 1 && full_.load(std::memory_order_relaxed) && !isCurrent() && work_->holdForCaller()) {
            CallerRun run(work_, this);
            block();
            return;
        }
        if (threads_ != 1 || isCurrent()) {
            RealQueueBase::sync(std::move(block));
            return;
        }
        // Handed to the worker, which gives the queue back before the
        // caller hears that the block ran: the queue is idle when this
        // returns, unless more work came, so a sync that follows runs in
        // place rather than waiting for the worker to come round.
        // The list is held: the block may release the queue.
        RealQueueBase::sync([&block, work = work_] {
            struct Release {
                WorkList& work;
                ~Release() { work.releaseFromWorker(); }
            } release{*work};
            block();
        });
    }

    void async(Block block) override {
        if (post(clock_->uptime(), std::move(block))) grow();
    }
    void asyncAt(double deadline, Block block) override {
        if (post(deadline, std::move(block))) grow();
    }
    void asyncJoinable(const void* tag, Block block) override {
        if (post(clock_->uptime(), std::move(block), tag)) grow();
    }

private:
    // The calling thread as it runs a block of this serial queue in place,
    // the queue's right to run held; both are given back at the end. The
    // work list is held until then: the block may release the queue. The
    // thread keeps its own name: renaming it costs two system calls a block,
    // more than the hand-off this saves.
    class CallerRun {
    public:
        CallerRun(std::shared_ptr<WorkList> work, Queue* queue) : work_(std::move(work)), previous_(tCurrentQueue) {
            tCurrentQueue = queue;
        }
        ~CallerRun() {
            tCurrentQueue = previous_;
            work_->releaseForCaller();
        }
        CallerRun(const CallerRun&) = delete;
        CallerRun& operator=(const CallerRun&) = delete;

    private:
        std::shared_ptr<WorkList> work_;
        Queue* previous_;
    };

    // One more worker, unless the queue has all it may have.
    void grow() {
        if (full_.load(std::memory_order_relaxed)) return;
        std::lock_guard lock(growth_);
        if (workers_.size() >= threads_) return;
        auto id = workerSet_->spawn(work_, threadName_, [work = work_, self = this] { loop(work, self); });
        if (!id) {
            work_->close();  // made after the runtime's end: runs nothing
            return;
        }
        workers_.push_back(*id);
        if (workers_.size() >= threads_) full_.store(true, std::memory_order_relaxed);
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
    std::shared_ptr<WorkerSet> workerSet_;
    std::string threadName_ = threadNameForLabel(label_);
    std::mutex growth_;
    std::vector<WorkerSet::Id> workers_;
    std::atomic<bool> full_{false};
};

class MainQueue final : public RealQueueBase {
public:
    MainQueue(std::shared_ptr<const Clock> clock, std::thread::id mainThread)
        // Its blocks run on the main thread only: a sync from elsewhere is
        // always handed over.
        : RealQueueBase(std::move(clock), "com.apple.main-thread", false), mainThread_(mainThread) {}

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
        for (auto [qos, label] : kGlobalQueueLabels)
            globals_.emplace(qos, std::make_unique<ThreadedQueue>(clock_, label, pool, workers_));
        installNotificationCenter();
    }

    // The reverse of set-up: the shared instances go first (their queues
    // with them), then every worker still running, serial queues that others
    // hold and threads left by queues released from their own blocks
    // included, is stopped and joined; then what outlives the workers (the
    // installed services a finishing block may still use); only then the
    // queues and the clock.
    ~RealRuntime() override {
        destroySharedInstances();
        workers_->closeAndJoin();
        // Made again by a block that ran while the workers were stopping.
        destroySharedInstances();
        destroyLateInstances();
        // Made again by what went with the late instances.
        destroySharedInstances();
        globals_.clear();
        main_.clear();
    }

    bool isVirtual() const override { return false; }
    Clock& clock() override { return *clock_; }
    Queue& main() override { return main_; }
    Queue& global(QoS qos) override { return *globals_.at(qos); }
    std::shared_ptr<Queue> makeSerialQueue(std::string label, QoS) override {
        return std::make_shared<ThreadedQueue>(clock_, std::move(label), 1, workers_);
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
    std::shared_ptr<SystemClock> clock_ = std::make_shared<SystemClock>();
    std::shared_ptr<WorkerSet> workers_ = std::make_shared<WorkerSet>();
    std::thread::id mainThread_;
    MainQueue main_;
    std::map<QoS, std::unique_ptr<ThreadedQueue>> globals_;
};

}  // namespace

std::unique_ptr<Runtime> makeRealRuntime(const Runtime::Options& options) {
    return std::make_unique<RealRuntime>(options);
}

}  // namespace rt
