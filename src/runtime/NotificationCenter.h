#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/Value.h"

namespace rt {

class Queue;

struct Notification {
    std::string name;
    const void* object = nullptr;
    Value::Dictionary userInfo;

    // Typed user-info reads; a missing key or another type reads as absent.
    const Value* info(const std::string& key) const;
};

struct ObserverToken {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};

// Named notifications with a typed user-info dictionary. Observers run on the
// main queue: a post made on the main queue calls them before it returns; a
// post from another thread hands the delivery to the main queue.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    explicit NotificationCenter(Queue& mainQueue);

    // An empty name observes every notification; a null object every sender.
    ObserverToken addObserver(std::string name, Observer observer, const void* object = nullptr);
    // An observer removed here is never called again, also not by a post
    // that is being delivered at that moment.
    void removeObserver(ObserverToken token);

    void post(std::string name, const void* object = nullptr, Value::Dictionary userInfo = {});
    void post(Notification notification);

private:
    struct Entry {
        std::uint64_t id;
        std::string name;
        const void* object;
        std::shared_ptr<Observer> observer;
    };
    void deliver(const Notification& notification);
    bool isRegistered(std::uint64_t id) const;

    Queue& main_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 1;
};

}  // namespace rt
