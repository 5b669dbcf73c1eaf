#include "runtime/Runtime.h"

#include <cstdlib>
#include <cstdio>

#include "runtime/Paths.h"

namespace rt {

namespace {
std::mutex gCurrentMutex;
Runtime* gCurrent = nullptr;
}  // namespace

void Queue::asyncAfter(double delaySeconds, Block block) {
    asyncAt(uptime() + (delaySeconds > 0 ? delaySeconds : 0.0), std::move(block));
}

Runtime::Runtime(const Options& options) : options_(options) {
    std::lock_guard lock(gCurrentMutex);
    previous_ = gCurrent;
    gCurrent = this;
}

Runtime::~Runtime() {
    std::lock_guard lock(gCurrentMutex);
    if (gCurrent == this) gCurrent = previous_;
}

Runtime& Runtime::current() {
    Runtime* r = currentOrNull();
    if (!r) {
        std::fputs("rt::Runtime::current(): no runtime has been created\n", stderr);
        std::abort();
    }
    return *r;
}

Runtime* Runtime::currentOrNull() {
    std::lock_guard lock(gCurrentMutex);
    return gCurrent;
}

void Runtime::installNotificationCenter() { notifications_ = std::make_unique<NotificationCenter>(main()); }

void Runtime::destroySharedInstances() {
    std::vector<std::shared_ptr<void>> order;
    {
        std::lock_guard lock(sharedMutex_);
        order.swap(sharedOrder_);
        std::erase_if(shared_, [](const auto& entry) { return !entry.second->late; });
    }
    while (!order.empty()) order.pop_back();
}

void Runtime::keepUntilWorkersEnd(std::shared_ptr<void> object) {
    std::lock_guard lock(sharedMutex_);
    kept_.push_back(std::move(object));
}

void Runtime::destroyLateInstances() {
    std::vector<std::shared_ptr<void>> kept;
    {
        std::lock_guard lock(sharedMutex_);
        kept.swap(kept_);
    }
    while (!kept.empty()) kept.pop_back();
    std::vector<std::shared_ptr<void>> order;
    {
        std::lock_guard lock(sharedMutex_);
        order.swap(lateOrder_);
        shared_.clear();
    }
    while (!order.empty()) order.pop_back();
}

UserDefaults& Runtime::standardUserDefaults() { return userDefaults(kStandardSuite); }

UserDefaults& Runtime::userDefaults(const std::string& suiteName) {
    std::lock_guard lock(defaultsMutex_);
    auto& slot = suites_[suiteName];
    if (!slot) {
        if (options_.defaultsDirectory) {
            slot = std::make_unique<UserDefaults>(suiteName, *options_.defaultsDirectory / (suiteName + ".plist"));
        } else {
            slot = std::make_unique<UserDefaults>(suiteName);
        }
    }
    return *slot;
}

VirtualClock& Runtime::virtualClock() {
    std::fputs("rt::Runtime: the virtual clock exists only in the virtual world\n", stderr);
    std::abort();
}

std::size_t Runtime::runUntilIdle() {
    std::fputs("rt::Runtime: runUntilIdle() is for the virtual world\n", stderr);
    std::abort();
}

void Runtime::advance(double) {
    std::fputs("rt::Runtime: advance() is for the virtual world\n", stderr);
    std::abort();
}

bool Runtime::runUntil(const std::function<bool()>&, double) {
    std::fputs("rt::Runtime: runUntil() is for the virtual world\n", stderr);
    std::abort();
}

// Defined in the two world files.
std::unique_ptr<Runtime> makeRealRuntime(const Runtime::Options& options);
std::unique_ptr<Runtime> makeVirtualRuntime(const Runtime::Options& options);

std::unique_ptr<Runtime> Runtime::createReal(Options options) {
    if (!options.defaultsDirectory) options.defaultsDirectory = Paths::preferencesDirectory();
    return makeRealRuntime(options);
}

std::unique_ptr<Runtime> Runtime::createVirtual(Options options) { return makeVirtualRuntime(options); }

}  // namespace rt
