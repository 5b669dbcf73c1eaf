#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <filesystem>
#include <fstream>

#include "runtime/Application.h"
#include "runtime/Group.h"
#include "runtime/OperationQueue.h"
#include "runtime/Semaphore.h"
#include "runtime/ThreadName.h"
#include "runtime/Timer.h"
#include "support/TestRuntime.h"

namespace {

using testsupport::VirtualRuntimeTest;
using Log = std::vector<std::string>;

class VirtualWorld : public VirtualRuntimeTest {};

TEST_F(VirtualWorld, DelayedWorkRunsInDeadlineOrderAndEqualDeadlinesInScheduleOrder) {
    Log log;
    auto& main = runtime().main();
    main.asyncAfter(1.0, [&] { log.push_back("b@1"); });
    main.asyncAfter(0.5, [&] { log.push_back("a@0.5"); });
    main.asyncAfter(1.0, [&] { log.push_back("c@1"); });
    main.async([&] { log.push_back("now"); });
    runtime().global().asyncAfter(1.0, [&] { log.push_back("d@1 global"); });

    advance(0.75);
    EXPECT_EQ(log, (Log{"now", "a@0.5"}));
    EXPECT_DOUBLE_EQ(uptime(), 0.75);
    advance(0.25);
    EXPECT_EQ(log, (Log{"now", "a@0.5", "b@1", "c@1", "d@1 global"}));
}

TEST_F(VirtualWorld, ClockMovesToEachDeadlineAsWorkRunsAndNeverBackwards) {
    std::vector<double> seen;
    runtime().main().asyncAfter(0.3, [&] { seen.push_back(uptime()); });
    runtime().main().asyncAfter(0.1, [&] {
        seen.push_back(uptime());
        runtime().main().asyncAfter(0.1, [&] { seen.push_back(uptime()); });
    });
    advance(1.0);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_DOUBLE_EQ(seen[0], 0.1);
    EXPECT_DOUBLE_EQ(seen[1], 0.2);
    EXPECT_DOUBLE_EQ(seen[2], 0.3);
    runtime().virtualClock().advanceTo(0.5);
    EXPECT_DOUBLE_EQ(uptime(), 1.0);
    const double wall = runtime().clock().now();
    advance(2.0);
    EXPECT_DOUBLE_EQ(runtime().clock().now(), wall + 2.0);
}

TEST_F(VirtualWorld, RepeatingTimerTicksOnItsGridUntilInvalidated) {
    std::vector<double> ticks;
    auto timer = rt::Timer::schedule(runtime().main(), 0.5, true, [&](rt::Timer& t) {
        ticks.push_back(uptime());
        if (ticks.size() == 3) t.invalidate();
    });
    advance(10.0);
    EXPECT_EQ(ticks, (std::vector<double>{0.5, 1.0, 1.5}));
    EXPECT_FALSE(timer->isValid());
}

TEST_F(VirtualWorld, InvalidatedTimersNeverFire) {
    int fired = 0;
    auto oneShot = rt::Timer::schedule(runtime().main(), 1.0, false, [&](rt::Timer&) { ++fired; });
    auto repeating = rt::Timer::schedule(runtime().main(), 0.25, true, [&](rt::Timer&) { ++fired; });
    oneShot->invalidate();
    repeating->invalidate();
    advance(5.0);
    EXPECT_EQ(fired, 0);

    // A block due at the same moment but scheduled before the timer runs
    // first, and its invalidation stops the tick.
    std::shared_ptr<rt::Timer> later;
    runtime().main().asyncAfter(1.0, [&] { later->invalidate(); });
    later = rt::Timer::schedule(runtime().main(), 1.0, false, [&](rt::Timer&) { ++fired; });
    advance(1.0);
    EXPECT_EQ(fired, 0);
}

TEST_F(VirtualWorld, OneShotTimerFiresOnceAndFireRunsItEarly) {
    int fired = 0;
    auto timer = rt::Timer::schedule(runtime().main(), 2.0, false, [&](rt::Timer&) { ++fired; });
    advance(3.0);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());

    auto repeating = rt::Timer::schedule(runtime().main(), 60.0, true, [&](rt::Timer&) { ++fired; });
    repeating->fire();
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(repeating->isValid());
    advance(60.0);
    EXPECT_EQ(fired, 3);
    repeating->invalidate();
}

TEST_F(VirtualWorld, SerialQueuesRunInOrderAndKnowWhenTheyAreCurrent) {
    auto a = runtime().makeSerialQueue("com.quorix.a");
    auto b = runtime().makeSerialQueue("com.quorix.b");
    Log log;
    for (int i = 0; i < 3; ++i) {
        a->async([&, i] {
            EXPECT_TRUE(a->isCurrent());
            EXPECT_FALSE(b->isCurrent());
            EXPECT_FALSE(runtime().main().isCurrent());
            log.push_back("a" + std::to_string(i));
        });
        b->async([&, i] { log.push_back("b" + std::to_string(i)); });
    }
    EXPECT_TRUE(runtime().main().isCurrent());
    EXPECT_EQ(a->label(), "com.quorix.a");
    drain();
    EXPECT_EQ(log, (Log{"a0", "b0", "a1", "b1", "a2", "b2"}));
}

// Work joins a waiting block only while a block queued now would run right
// after it: not past a plain block, not into another tag's block, not into
// a block that has started, and not once the joiner says it is full; a
// delayed block or another queue's block is no obstacle.
TEST_F(VirtualWorld, JoinableBlockTakesWorkOnlyWhileItWouldRunNext) {
    auto a = runtime().makeSerialQueue("com.quorix.a");
    auto b = runtime().makeSerialQueue("com.quorix.b");
    Log log;
    auto batch = std::make_shared<std::vector<std::string>>(1, "e0");
    auto joinAs = [&](const void* tag, const std::string& item) {
        return a->joinLast(tag, [&] {
            if (batch->size() >= 3) return false;
            batch->push_back(item);
            return true;
        });
    };
    const int other = 0;
    EXPECT_FALSE(joinAs(batch.get(), "nothing queued"));
    a->asyncJoinable(batch.get(), [&, batch] {
        std::string text;
        for (const auto& item : *batch) text += item;
        log.push_back(text);
        EXPECT_FALSE(joinAs(batch.get(), "started"));
    });
    EXPECT_TRUE(joinAs(batch.get(), "e1"));
    EXPECT_FALSE(joinAs(&other, "other tag"));
    a->asyncAfter(10, [&] { log.push_back("delayed"); });
    b->async([&] { log.push_back("b"); });
    EXPECT_TRUE(joinAs(batch.get(), "e2"));
    EXPECT_FALSE(joinAs(batch.get(), "full"));
    batch->pop_back();
    a->async([&] { log.push_back("x"); });
    EXPECT_FALSE(joinAs(batch.get(), "past x"));
    a->asyncJoinable(nullptr, [&] { log.push_back("untagged"); });
    EXPECT_FALSE(a->joinLast(nullptr, [] { return true; }));
    drain();
    EXPECT_EQ(log, (Log{"e0e1", "b", "x", "untagged"}));
    runtime().advance(10);
    EXPECT_EQ(log.back(), "delayed");
}

TEST_F(VirtualWorld, SyncRunsInlineOnTheTargetQueue) {
    auto q = runtime().makeSerialQueue("sync");
    bool ran = false;
    q->sync([&] {
        ran = true;
        EXPECT_TRUE(q->isCurrent());
        q->sync([&] { EXPECT_TRUE(q->isCurrent()); });  // re-entrant, no deadlock
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(runtime().main().isCurrent());
}

TEST_F(VirtualWorld, SuspendedOperationQueueRunsNothingUntilResumed) {
    auto keep = runtime().makeSerialQueue("ops2");
    rt::OperationQueue queue(*keep);
    Log log;
    queue.addOperation([&] { log.push_back("1"); });
    queue.setSuspended(true);
    queue.addOperation([&] { log.push_back("2"); });
    advance(10);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(queue.operationCount(), 2u);
    queue.setSuspended(false);
    queue.addOperation([&] { log.push_back("3"); });
    drain();
    EXPECT_EQ(log, (Log{"1", "2", "3"}));

    queue.setSuspended(true);
    queue.addOperation([&] { log.push_back("dropped"); });
    queue.cancelAllOperations();
    queue.setSuspended(false);
    drain();
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(VirtualWorld, SemaphoreWaitTimesOutOnTheVirtualClock) {
    rt::Semaphore sem(runtime());
    EXPECT_FALSE(sem.wait(2.0));
    EXPECT_DOUBLE_EQ(uptime(), 2.0);

    // Work due before the time-out runs during the wait and can signal it.
    runtime().main().asyncAfter(0.5, [&] { sem.signal(); });
    EXPECT_TRUE(sem.wait(1.0));
    EXPECT_DOUBLE_EQ(uptime(), 2.5);

    rt::Semaphore counted(runtime(), 2);
    EXPECT_TRUE(counted.wait(0));
    EXPECT_TRUE(counted.wait(0));
    EXPECT_FALSE(counted.wait(0));
}

TEST_F(VirtualWorld, GroupNotifiesWhenEmptyAndWaitTimesOut) {
    rt::Group group(runtime());
    Log log;
    auto q = runtime().makeSerialQueue("work");
    group.async(*q, [&] { log.push_back("work"); });
    group.enter();
    runtime().main().asyncAfter(3.0, [&] { group.leave(); });
    group.notify(runtime().main(), [&] { log.push_back("done"); });
    EXPECT_FALSE(group.wait(1.0));
    EXPECT_EQ(log, (Log{"work"}));
    EXPECT_TRUE(group.wait(5.0));
    drain();
    EXPECT_EQ(log, (Log{"work", "done"}));
    EXPECT_DOUBLE_EQ(uptime(), 3.0);
}

TEST_F(VirtualWorld, NotificationsReachObserversByNameAndSenderUntilRemoved) {
    auto& nc = runtime().notificationCenter();
    Log log;
    int sender = 0;
    auto byName = nc.addObserver("Ping", [&](const rt::Notification& n) {
        log.push_back("name:" + n.info("count")->asString().value_or("?"));
    });
    auto bySender = nc.addObserver("Ping", [&](const rt::Notification&) { log.push_back("sender"); }, &sender);
    auto all = nc.addObserver("", [&](const rt::Notification& n) { log.push_back("all:" + n.name); });

    nc.post("Ping", nullptr, {{"count", "1"}});
    nc.post("Ping", &sender, {{"count", "2"}});
    byName.remove();
    all.remove();
    nc.post("Ping", &sender, {{"count", "3"}});
    EXPECT_EQ(log, (Log{"name:1", "all:Ping", "name:2", "sender", "all:Ping", "sender"}));
}

TEST_F(VirtualWorld, ObserverRemovedDuringADeliveryIsNotCalled) {
    auto& nc = runtime().notificationCenter();
    int second = 0;
    rt::ObserverToken secondToken;
    auto first = nc.addObserver(rt::app::kWillTerminate, [&](const rt::Notification&) { secondToken.remove(); });
    secondToken = nc.addObserver(rt::app::kWillTerminate, [&](const rt::Notification&) { ++second; });
    nc.post(rt::app::kWillTerminate);
    EXPECT_EQ(second, 0);
}

// A token holds its registration: it removes the observer when it goes or
// is assigned another registration, and moving hands the registration on.
TEST_F(VirtualWorld, AnObserverLastsAsLongAsItsToken) {
    auto& nc = runtime().notificationCenter();
    Log log;
    const auto observe = [&](std::string label) {
        return nc.addObserver("Ping", [&log, label](const rt::Notification&) { log.push_back(label); });
    };
    {
        auto scoped = observe("scoped");
        nc.post("Ping");
    }
    nc.post("Ping");
    EXPECT_EQ(log, (Log{"scoped"})) << "gone with its token";

    log.clear();
    auto first = observe("first");
    rt::ObserverToken moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(moved);
    { rt::ObserverToken dropped(std::move(first)); }  // an empty token removes nothing
    nc.post("Ping");
    moved = observe("second");  // the earlier registration goes
    nc.post("Ping");
    rt::ObserverToken target;
    target = std::move(moved);
    nc.post("Ping");
    target.remove();
    EXPECT_FALSE(target);
    target.remove();
    nc.post("Ping");
    EXPECT_EQ(log, (Log{"first", "second", "second"}));
}

// An observer's block may drop its own token or another's in the middle of a
// post: it finishes its call, and a removed observer later in the post is
// not called. Releasing a block that holds the owner of other tokens removes
// those too, from inside the removal.
TEST_F(VirtualWorld, TokensDroppedDuringAPostStopTheirObserversAtOnce) {
    auto& nc = runtime().notificationCenter();
    Log log;
    struct Owner {
        rt::ObserverToken token;
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weakOwner = owner;
    owner->token = nc.addObserver("Ping", [&log, &owner, label = std::string("owner")](const rt::Notification&) {
        owner.reset();  // the owner and its token go; this block lasts until it returns
        log.push_back(label);
    });
    rt::ObserverToken later;
    auto remover = nc.addObserver("Ping", [&](const rt::Notification&) {
        log.push_back("remover");
        later.remove();
    });
    later = nc.addObserver("Ping", [&log](const rt::Notification&) { log.push_back("later"); });
    nc.post("Ping");
    EXPECT_EQ(log, (Log{"owner", "remover"}));
    EXPECT_TRUE(weakOwner.expired());
    log.clear();
    nc.post("Ping");
    EXPECT_EQ(log, (Log{"remover"}));

    auto inner = std::make_shared<Owner>();
    inner->token = nc.addObserver("Pong", [&log](const rt::Notification&) { log.push_back("inner"); });
    auto outer = nc.addObserver("Pong", [&log, inner](const rt::Notification&) {
        if (inner) log.push_back("outer");
    });
    std::weak_ptr<Owner> weakInner = inner;
    inner.reset();
    outer.remove();
    EXPECT_TRUE(weakInner.expired());
    log.clear();
    nc.post("Pong");
    EXPECT_EQ(log, Log{});
}

// A token that outlives its runtime goes quietly, and never removes a
// registration of the runtime made after it, whose numbering starts afresh.
TEST(NotificationTokens, ATokenOutlivingItsCentreRemovesNothingElsewhere) {
    auto first = rt::Runtime::createVirtual();
    int firstCalls = 0;
    auto stale = first->notificationCenter().addObserver("Ping", [&](const rt::Notification&) { ++firstCalls; });
    auto moved = first->notificationCenter().addObserver("Ping", [&](const rt::Notification&) { ++firstCalls; });
    first.reset();

    auto second = rt::Runtime::createVirtual();
    int secondCalls = 0;
    auto current = second->notificationCenter().addObserver("Ping", [&](const rt::Notification&) { ++secondCalls; });
    auto alsoCurrent = second->notificationCenter().addObserver("Ping", [&](const rt::Notification&) { ++secondCalls; });
    stale.remove();
    EXPECT_FALSE(stale);
    { rt::ObserverToken dropped(std::move(moved)); }
    second->notificationCenter().post("Ping");
    EXPECT_EQ(secondCalls, 2);
    EXPECT_EQ(firstCalls, 0);
    alsoCurrent = std::move(stale);  // an empty token in its place: the registration goes
    second->notificationCenter().post("Ping");
    EXPECT_EQ(secondCalls, 3);
}

// Tokens of one centre made and dropped on several threads while the main
// queue delivers those threads' posts; the last ones outlive the runtime and
// go on other threads afterwards. Every post reaches the observer that lives
// throughout.
TEST(RealWorld, TokensComeAndGoOnManyThreadsWhileTheMainQueueDelivers) {
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    auto& nc = runtime->notificationCenter();
    constexpr int kThreads = 4, kPerThread = 400;
    int delivered = 0;  // main thread only
    std::atomic<int> transient{0};
    auto steady = nc.addObserver("Tick", [&](const rt::Notification&) { ++delivered; });
    std::vector<rt::ObserverToken> kept(kThreads);
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto token = nc.addObserver("Tick", [&](const rt::Notification&) { ++transient; });
                nc.post("Tick");
                if (i % 2 == 0) token.remove();
                if (i + 1 == kPerThread) kept[t] = std::move(token);
            }
            // Queued behind every post of every thread that has finished.
            if (--running == 0) runtime->main().async([&] { runtime->stopMainLoop(); });
        });
    }
    runtime->runMainLoop();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(delivered, kThreads * kPerThread);

    runtime.reset();
    threads.clear();
    for (auto& token : kept) threads.emplace_back([token = std::move(token)]() mutable { token.remove(); });
    for (auto& thread : threads) thread.join();
}

TEST_F(VirtualWorld, PostsFromOtherThreadsAreDeliveredOnTheMainQueue) {
    auto& nc = runtime().notificationCenter();
    bool onMain = false;
    int calls = 0;
    auto token = nc.addObserver("FromThread", [&](const rt::Notification&) {
        onMain = runtime().main().isCurrent();
        ++calls;
    });
    std::thread([&] { nc.post("FromThread"); }).join();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(runtime().runUntil([&] { return calls == 1; }, 5.0));
    EXPECT_TRUE(onMain);
}

struct Counter {
    static int made;
    Counter() { ++made; }
};
int Counter::made = 0;

TEST(RuntimeShared, SharedInstancesAreOnePerRuntime) {
    Counter::made = 0;
    {
        auto r = rt::Runtime::createVirtual();
        EXPECT_EQ(&rt::Runtime::current(), r.get());
        auto a = r->shared<Counter>();
        auto b = r->shared<Counter>();
        EXPECT_EQ(a.get(), b.get());
    }
    auto r2 = rt::Runtime::createVirtual();
    r2->shared<Counter>();
    EXPECT_EQ(Counter::made, 2);
}

struct PrivateSlot {
    std::vector<int> numbers{1, 2, 3};
};

}  // namespace

std::string otherFilesPrivateSlotText(rt::Runtime& runtime);

namespace {

// Two files' private types of one name are two shared instances, whatever
// name the compiler gives the types.
TEST(RuntimeShared, PrivateTypesOfOneNameInTwoFilesAreTwoInstances) {
    auto r = rt::Runtime::createVirtual();
    auto mine = r->shared<PrivateSlot>();
    EXPECT_EQ(otherFilesPrivateSlotText(*r), "other file");
    EXPECT_EQ(mine->numbers, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(r->shared<PrivateSlot>(), mine);
}

struct Slow {
    static std::atomic<int> made;
    Slow() {
        ++made;
        std::this_thread::yield();
    }
};
std::atomic<int> Slow::made{0};

TEST(RuntimeShared, ThreadsAskingAtOnceGetOneInstance) {
    auto r = rt::Runtime::createVirtual();
    std::vector<std::thread> threads;
    std::vector<Slow*> seen(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = r->shared<Slow>().get(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Slow::made.load(), 1);
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

// The real world: serial queues keep order and exclusion under load from
// many threads.
TEST(RealWorld, SerialQueueKeepsOrderAndExclusionUnderEightThreads) {
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    auto queue = runtime->makeSerialQueue("stress");
    constexpr int kThreads = 8, kPerThread = 2000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::vector<int>> seen(kThreads);
    long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                queue->async([&, t, i] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    seen[t].push_back(i);
                    ++total;
                    inside.fetch_sub(1);
                });
                if (i % 500 == 0) queue->sync([&] { EXPECT_TRUE(queue->isCurrent()); });
            }
        });
    }
    for (auto& th : threads) th.join();
    queue->sync([] {});
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(total, kThreads * kPerThread);
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<size_t>(kPerThread));
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    }

    // The main loop runs posted work and timers until stopped.
    std::atomic<int> ticks{0};
    auto timer = rt::Timer::schedule(runtime->main(), 0.001, true, [&](rt::Timer& t) {
        if (++ticks == 3) {
            t.invalidate();
            runtime->stopMainLoop();
        }
    });
    std::thread([&] { runtime->global().async([&] { runtime->main().async([] {}); }); }).join();
    runtime->runMainLoop();
    EXPECT_EQ(ticks.load(), 3);
}

// Producers on several threads join their items to their own waiting
// blocks and queue plain blocks between them: every item runs once, in the
// order queued, and none passes a plain block queued before or after it.
TEST(RealWorld, JoinedWorkKeepsItsPlaceAmongBlocksQueuedFromManyThreads) {
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    auto queue = runtime->makeSerialQueue("joins");
    constexpr int kThreads = 4, kPerThread = 3000, kPerBlock = 50;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::shared_ptr<std::vector<int>> last;
            for (int i = 0; i < kPerThread; ++i) {
                if (i % 97 == 0) queue->async([&, t, i] { seen[t].push_back(-i); });
                const bool added = last && queue->joinLast(last.get(), [&] {
                    if (static_cast<int>(last->size()) >= kPerBlock) return false;
                    last->push_back(i);
                    return true;
                });
                if (added) continue;
                last = std::make_shared<std::vector<int>>(1, i);
                queue->asyncJoinable(last.get(), [&, t, items = last] {
                    for (int item : *items) seen[t].push_back(item);
                });
            }
        });
    }
    for (auto& th : threads) th.join();
    queue->sync([] {});
    for (const auto& s : seen) {
        std::vector<int> expected;
        for (int i = 0; i < kPerThread; ++i) {
            if (i % 97 == 0) expected.push_back(-i);
            expected.push_back(i);
        }
        EXPECT_EQ(s, expected);
    }
}

TEST(RealWorld, SerialQueueReleasedFromItsOwnBlock) {
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    rt::Semaphore released(*runtime);
    auto queue = runtime->makeSerialQueue("released-inside");
    queue->async([&] {
        queue.reset();  // the last owner lets go from inside the queue
        released.signal();
    });
    EXPECT_TRUE(released.wait(30.0));
    // The worker thread ends by itself without touching the freed queue;
    // AddressSanitizer would report it otherwise.
    auto other = runtime->makeSerialQueue("after");
    other->sync([] {});
}

// Set when the runtime begins to end: shared instances go first.
struct EndSignal {
    static inline std::mutex mutex;
    static inline std::condition_variable cv;
    static inline bool ended = false;
    ~EndSignal() {
        std::lock_guard lock(mutex);
        ended = true;
        cv.notify_all();
    }
};

// A block still running when the runtime ends, on a queue someone holds past
// the runtime, finishes with the runtime's clock still there; the runtime
// returns only after it, and the queue runs nothing afterwards.
TEST(RealWorld, TheRuntimeEndsOnlyAfterEveryWorkerHasStopped) {
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    runtime->shared<EndSignal>();
    std::shared_ptr<rt::Queue> held = runtime->makeSerialQueue("held-past-the-runtime");
    std::atomic<bool> finished{false};
    rt::Semaphore running(*runtime);
    held->async([&, &clock = runtime->clock()] {
        running.signal();
        std::unique_lock lock(EndSignal::mutex);
        EndSignal::cv.wait(lock, [] { return EndSignal::ended; });
        double last = 0;
        for (int i = 0; i < 1000; ++i) last = std::max(last, clock.uptime());
        finished = last > 0;
    });
    // A queue released from inside its own block leaves its worker behind.
    auto released = runtime->makeSerialQueue("released-inside");
    released->async([&] { released.reset(); });
    EXPECT_TRUE(running.wait(30.0));

    runtime.reset();
    EXPECT_TRUE(finished.load());
    bool ran = false;
    held->async([&] { ran = true; });
    held->sync([] {});  // runs here: no worker is left to run it
    EXPECT_FALSE(ran);
    held.reset();
    EndSignal::ended = false;
}

// A block that a thread of its own runs in place on an idle serial queue
// when the runtime ends: the runtime waits for it as for a worker's block.
TEST(RealWorld, TheRuntimeEndsOnlyAfterABlockRunInPlaceHasEnded) {
    constexpr auto kBound = std::chrono::seconds(60);
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    runtime->shared<EndSignal>();
    std::shared_ptr<rt::Queue> queue = runtime->makeSerialQueue("in-place-at-the-end");
    queue->sync([] {});  // the queue's worker runs
    std::binary_semaphore entered{0};
    std::atomic<bool> finished{false};
    std::thread caller([&, queue, &clock = runtime->clock()] {
        queue->sync([&] {
            entered.release();
            std::unique_lock lock(EndSignal::mutex);
            EndSignal::cv.wait(lock, [] { return EndSignal::ended; });
            lock.unlock();
            // Long enough for the rest of the end to finish if it did not wait.
            double last = 0;
            for (int i = 0; i < 20000; ++i) {
                last = std::max(last, clock.uptime());
                std::this_thread::yield();
            }
            finished = last > 0;
        });
    });
    ASSERT_TRUE(entered.try_acquire_for(kBound));
    runtime.reset();
    EXPECT_TRUE(finished.load());
    caller.join();
    queue.reset();
    EndSignal::ended = false;
}

// A worker waiting in another queue's sync when the runtime ends: that queue
// will never run the block, so the block runs on the waiting worker instead,
// and the runtime's end, which joins that worker, completes.
TEST(RealWorld, ASyncWaitingWhenTheRuntimeEndsRunsItsBlockOnTheWaiter) {
    // Bounds for a hang, not a pace.
    constexpr auto kBound = std::chrono::seconds(60);
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    std::shared_ptr<rt::Queue> busy = runtime->makeSerialQueue("busy-until-the-end");
    std::shared_ptr<rt::Queue> waiting = runtime->makeSerialQueue("waiting-in-sync");
    std::binary_semaphore busyRunning{0}, releaseBusy{0}, aboutToSync{0};
    std::atomic<bool> ran{false};
    // Busy's one worker is taken, so what busy is handed waits in its list.
    busy->async([&] {
        busyRunning.release();
        EXPECT_TRUE(releaseBusy.try_acquire_for(kBound));
    });
    ASSERT_TRUE(busyRunning.try_acquire_for(kBound));
    waiting->async([&, busy] {
        aboutToSync.release();
        busy->sync([&] { ran = true; });
        releaseBusy.release();
    });
    ASSERT_TRUE(aboutToSync.try_acquire_for(kBound));

    runtime.reset();
    EXPECT_TRUE(ran.load());
}

std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// A thread whose sync finds its serial queue idle runs the block itself,
// as a block of that queue: current there and nowhere else, after what was
// due before it and before what is queued while it runs; the thread keeps
// its own name. A sync from inside runs inline as always.
TEST(RealWorld, ASyncOnAnIdleSerialQueueRunsOnTheCallerAsTheQueuesBlock) {
    constexpr auto kBound = std::chrono::seconds(60);
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    auto queue = runtime->makeSerialQueue("com.example.Stereovane.InPlace");
    auto other = runtime->makeSerialQueue("com.example.Stereovane.Other");
    // The queue's first block starts its worker, which has given the queue
    // back by the time this returns, however late it comes round.
    queue->sync([] {});
    other->sync([] {});
    const std::string callerName = currentThreadName();
    // Not due yet: it does not keep the queue busy.
    std::atomic<bool> laterRan{false};
    queue->asyncAt(runtime->clock().uptime() + 3600, [&] { laterRan = true; });

    Log log;
    std::thread::id ranOn, nestedOn;
    bool current = false, otherCurrent = true, nestedCurrent = false;
    std::string name;
    queue->sync([&] {
        ranOn = std::this_thread::get_id();
        current = queue->isCurrent();
        otherCurrent = other->isCurrent();
        name = currentThreadName();
        queue->sync([&] {
            nestedOn = std::this_thread::get_id();
            nestedCurrent = queue->isCurrent();
        });
        // Queued from another thread while this block runs: it waits.
        std::thread([&] { queue->async([&] { log.push_back("queued during"); }); }).join();
        log.push_back("in place");
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(nestedOn, ranOn);
    EXPECT_TRUE(current);
    EXPECT_TRUE(nestedCurrent);
    EXPECT_FALSE(otherCurrent);
    EXPECT_EQ(name, callerName);
    EXPECT_FALSE(queue->isCurrent());

    std::binary_semaphore done{0};
    queue->async([&] { done.release(); });
    ASSERT_TRUE(done.try_acquire_for(kBound));
    EXPECT_EQ(log, (Log{"in place", "queued during"}));
    EXPECT_FALSE(laterRan.load());
}

// A sync on a queue that is running a block, or has one due, waits for it
// and for everything due before it, then runs; blocks queued after the sync
// returned run after it.
TEST(RealWorld, ASyncOnABusySerialQueueWaitsForTheBlocksBeforeIt) {
    constexpr auto kBound = std::chrono::seconds(60);
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    auto queue = runtime->makeSerialQueue("busy");
    std::binary_semaphore running{0}, release{0}, done{0};
    Log log;
    queue->async([&] {
        running.release();
        EXPECT_TRUE(release.try_acquire_for(kBound));
        log.push_back("running");
    });
    ASSERT_TRUE(running.try_acquire_for(kBound));
    queue->async([&] { log.push_back("due before"); });
    std::atomic<bool> syncing{false};
    std::thread caller([&] {
        syncing = true;
        queue->sync([&] {
            EXPECT_TRUE(queue->isCurrent());
            log.push_back("sync");
        });
        queue->async([&] {
            log.push_back("after");
            done.release();
        });
    });
    while (!syncing) std::this_thread::yield();
    release.release();
    caller.join();
    ASSERT_TRUE(done.try_acquire_for(kBound));
    EXPECT_EQ(log, (Log{"running", "due before", "sync", "after"}));
}

// Many threads mixing async and sync on one serial queue: no two blocks
// overlap, and each thread's blocks run in the order it issued them,
// whether a sync ran in place or was handed to the worker.
TEST(RealWorld, SyncAndAsyncFromManyThreadsKeepEachThreadsOrder) {
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    auto queue = runtime->makeSerialQueue("mixed");
    queue->sync([] {});
    constexpr int kThreads = 6, kPerThread = 3000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false}, notCurrent{false};
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> inPlace{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto self = std::this_thread::get_id();
            for (int i = 0; i < kPerThread; ++i) {
                auto block = [&, t, i] {
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    if (!queue->isCurrent()) notCurrent = true;
                    seen[t].push_back(i);
                    inside.fetch_sub(1);
                };
                if (i % 3 == 0) {
                    queue->sync([&] {
                        block();
                        if (std::this_thread::get_id() == self) ++inPlace;
                    });
                } else {
                    queue->async(block);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    queue->sync([] {});
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(notCurrent.load());
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<size_t>(kPerThread));
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    }
    RecordProperty("syncs run in place", inPlace.load());
}

// A sync block that throws, run in place or handed to the worker of a
// busy queue: the caller gets the exception, and the queue is free again,
// its later blocks running as before.
TEST(RealWorld, AnExceptionFromASyncBlockReachesTheCaller) {
    constexpr auto kBound = std::chrono::seconds(60);
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    auto queue = runtime->makeSerialQueue("com.example.Stereovane.Throwing");
    queue->sync([] {});
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("failed"); }), std::runtime_error);
    EXPECT_FALSE(queue->isCurrent());
    std::binary_semaphore ran{0};
    queue->async([&] { ran.release(); });
    EXPECT_TRUE(ran.try_acquire_for(kBound));
    bool synced = false;
    queue->sync([&] { synced = true; });
    EXPECT_TRUE(synced);

    // Busy: the block waits behind the running one and runs on the worker.
    std::binary_semaphore running{0}, release{0};
    queue->async([&] {
        running.release();
        EXPECT_TRUE(release.try_acquire_for(kBound));
    });
    ASSERT_TRUE(running.try_acquire_for(kBound));
    std::thread releaser([&] { release.release(); });
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("failed"); }), std::runtime_error);
    releaser.join();
    queue->async([&] { ran.release(); });
    EXPECT_TRUE(ran.try_acquire_for(kBound));
}

TEST(RealWorld, SemaphoreSignalledFromAnotherThread) {
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    rt::Semaphore sem(*runtime);
    runtime->global().async([&] { sem.signal(); });
    EXPECT_TRUE(sem.wait(30.0));
    EXPECT_FALSE(sem.wait(0.0));
}

TEST(ThreadName, AQueuesWorkersAreNamedAfterTheLastPartOfItsLabel) {
    const std::pair<const char*, const char*> cases[] = {
        {"com.quorix.Stereovane.DisplayLink", "DisplayLink"},
        {"FPSController", "FPSController"},
        {"com.quorix.Stereovane.VideoSampleBufferQueue", "VideoSampleBuff"},  // the system keeps 15
        {"com.apple.root.default-qos", "default-qos"},
        {"stereovane.hid.poll.", "poll"},
        {"", "queue"},
    };
    for (const auto& [label, name] : cases) EXPECT_EQ(rt::threadNameForLabel(label), name) << label;
}

int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name) ++count;
    }
    return count;
}

// A queue has no thread until work arrives, a serial queue then has one, and
// a global queue's pool grows with the work that runs at once, up to its
// size; every worker carries its queue's name.
TEST(RealWorld, WorkersStartAsWorkArrivesAndCarryTheirQueuesName) {
    auto runtime = rt::Runtime::createReal({.defaultsDirectory = std::filesystem::temp_directory_path()});
    auto queue = runtime->makeSerialQueue("com.example.Stereovane.NamedQueue");
    EXPECT_EQ(threadsNamed("NamedQueue"), 0);
    EXPECT_EQ(threadsNamed("utility-qos"), 0);

    std::string serialName;
    queue->sync([&] { serialName = currentThreadName(); });
    EXPECT_EQ(serialName, "NamedQueue");
    EXPECT_EQ(threadsNamed("NamedQueue"), 1);

    auto& global = runtime->global(rt::QoS::Utility);
    for (int i = 0; i < 20; ++i) {
        std::string name;
        global.sync([&] { name = currentThreadName(); });
        EXPECT_EQ(name, "utility-qos");
    }
    EXPECT_GE(threadsNamed("utility-qos"), 1);

    // Blocks that wait for each other: the pool grows until they all run.
    const int together = static_cast<int>(std::min(3u, std::max(2u, std::thread::hardware_concurrency())));
    std::mutex mutex;
    std::condition_variable cv;
    int running = 0;
    bool allRan = true;
    rt::Semaphore done(*runtime);
    for (int i = 0; i < together; ++i) {
        global.async([&] {
            std::unique_lock lock(mutex);
            ++running;
            cv.notify_all();
            if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return running == together; })) allRan = false;
            lock.unlock();
            done.signal();
        });
    }
    for (int i = 0; i < together; ++i) EXPECT_TRUE(done.wait(60.0));
    EXPECT_TRUE(allRan);
    EXPECT_GE(threadsNamed("utility-qos"), together);
    EXPECT_LE(threadsNamed("utility-qos"), static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
    EXPECT_EQ(threadsNamed("background-qos"), 0) << "a global queue nobody used has no thread";
}

}  // namespace
