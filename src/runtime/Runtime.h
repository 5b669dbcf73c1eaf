#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Queue.h"
#include "runtime/UserDefaults.h"

namespace rt {

enum class QoS { UserInteractive, UserInitiated, Default, Utility, Background };

struct RuntimeOptions {
    // Where the user-defaults suites keep their files; none keeps them in
    // memory. The real world defaults to the XDG preferences folder.
    std::optional<std::filesystem::path> defaultsDirectory;
    double wallStart = VirtualClock::kDefaultWallStart;  // virtual world only
};

// The process's runtime: its clock, main queue, other queues, notification
// centre, user defaults and shared instances. It is made in one of two worlds:
//  - real: the system clock; the main queue is a loop run by the main thread
//    (runMainLoop, or an application framework driving drainMainQueue);
//    serial queues run on threads of their own; global queues on a pool.
//  - virtual (tests): one thread and a virtual clock; every queue is a FIFO the
//    test drains with runUntilIdle() or advance(), in deadline order (equal
//    deadlines in the order scheduled); sync dispatch runs inline.
// The last runtime made is the current one until it is destroyed.
class Runtime {
public:
    using Options = RuntimeOptions;

    static std::unique_ptr<Runtime> createReal(Options options = {});
    static std::unique_ptr<Runtime> createVirtual(Options options = {});

    static Runtime& current();
    static Runtime* currentOrNull();

    virtual ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    virtual bool isVirtual() const = 0;
    virtual Clock& clock() = 0;
    virtual Queue& main() = 0;
    virtual Queue& global(QoS qos = QoS::Default) = 0;
    virtual std::shared_ptr<Queue> makeSerialQueue(std::string label, QoS qos = QoS::Default) = 0;
    virtual bool isMainThread() const = 0;

    NotificationCenter& notificationCenter() { return *notifications_; }
    UserDefaults& standardUserDefaults();
    UserDefaults& userDefaults(const std::string& suiteName);
    static constexpr const char* kStandardSuite = "com.quorix.Stereovane";

    // Shared instances live as long as the runtime and are destroyed before
    // its queues, newest first; a test's fresh runtime gets fresh ones.
    template <class T>
    std::shared_ptr<T> shared() {
        return sharedInstance<T>(false);
    }
    // A shared instance that outlives every worker of the runtime: it is
    // destroyed only once the workers have been stopped and joined, after
    // the other shared instances, so a block still finishing on a worker
    // while the runtime ends finds it (the installed platform services).
    template <class T>
    std::shared_ptr<T> sharedUntilWorkersEnd() {
        return sharedInstance<T>(true);
    }
    // Keeps an object until the runtime's workers have ended; such objects
    // are released newest first, before the instances above.
    void keepUntilWorkersEnd(std::shared_ptr<void> object);

    // Real world: runs the main queue on the calling thread until stopMainLoop().
    // A framework with a loop of its own instead calls drainMainQueue() when
    // the wake handler asks for it and at nextMainDeadline().
    virtual void runMainLoop() = 0;
    virtual void stopMainLoop() = 0;
    virtual std::size_t drainMainQueue() = 0;
    virtual std::optional<double> nextMainDeadline() const = 0;
    virtual void setMainWakeHandler(std::function<void()> handler) = 0;

    // Virtual world: the test's controls. They abort in the real world.
    virtual VirtualClock& virtualClock();
    // Runs everything due now, including what it schedules for now.
    virtual std::size_t runUntilIdle();
    // Runs everything due up to now + seconds in deadline order, moving the
    // clock to each deadline as it goes; ends with the clock at now + seconds.
    virtual void advance(double seconds);
    // Drains the queues until done() holds, waiting up to the given real time
    // for work that other threads (network, devices) hand to the queues.
    virtual bool runUntil(const std::function<bool()>& done, double realTimeoutSeconds);

    // Blocks until ready() holds or uptime reaches the deadline; for
    // semaphores and groups. The caller's mutex is held around ready() and
    // released while waiting; in the virtual world other due work runs.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           const std::function<bool()>& ready, double uptimeDeadline) = 0;

protected:
    explicit Runtime(const Options& options);
    void installNotificationCenter();
    void destroySharedInstances();
    // After the workers have ended: the kept objects, then the shared
    // instances that outlive the workers.
    void destroyLateInstances();

    Options options_;

private:
    std::unique_ptr<NotificationCenter> notifications_;
    std::mutex defaultsMutex_;
    std::map<std::string, std::unique_ptr<UserDefaults>> suites_;
    std::mutex sharedMutex_;
    struct SharedSlot {
        std::once_flag once;
        std::shared_ptr<void> instance;
        bool late = false;
    };
    template <class T>
    std::shared_ptr<T> sharedInstance(bool late) {
        std::shared_ptr<SharedSlot> slot;
        {
            std::lock_guard lock(sharedMutex_);
            auto& entry = shared_[&sharedKey<T>];
            if (!entry) {
                entry = std::make_shared<SharedSlot>();
                entry->late = late;
            }
            slot = entry;
        }
        // Made once, outside the registry's lock: a constructor may ask for
        // other shared instances, and two threads asking at once get one.
        std::call_once(slot->once, [&] {
            auto made = std::make_shared<T>();
            slot->instance = made;
            std::lock_guard lock(sharedMutex_);
            (slot->late ? lateOrder_ : sharedOrder_).push_back(made);
        });
        return std::static_pointer_cast<T>(slot->instance);
    }
    // One key per type, told apart by address: two files' private types of
    // one name are two types, though some compilers give them one type name
    // (clang compares such names as text).
    template <class T>
    static inline const char sharedKey = 0;
    std::map<const void*, std::shared_ptr<SharedSlot>> shared_;
    std::vector<std::shared_ptr<void>> sharedOrder_;
    std::vector<std::shared_ptr<void>> lateOrder_;
    std::vector<std::shared_ptr<void>> kept_;
    Runtime* previous_ = nullptr;
};

}  // namespace rt
