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

namespace detail {
class ObserverRegistry;
}  // namespace detail

// One observer's registration with a notification centre. The registration
// lasts as long as the token: the observer is removed when its token is
// destroyed or assigned another registration, so an object that keeps its
// tokens as members stops observing when it goes. Moving hands the
// registration on. The token refers to the centre weakly: one that outlives
// its centre (its observers went with it) has nothing left to remove and
// goes quietly. Tokens of one centre may be made and dropped on any thread.
class [[nodiscard]] ObserverToken {
public:
    ObserverToken() = default;
    ~ObserverToken() { remove(); }
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    // Removes the observer now, for callers to whom the moment matters more
    // than the owner's life; the token is empty afterwards. A removed
    // observer is never called again, also not by a post being delivered at
    // that moment.
    void remove();
    // Whether the token holds a registration it has not removed yet.
    explicit operator bool() const { return id_ != 0; }

private:
    friend class NotificationCenter;
    ObserverToken(std::weak_ptr<detail::ObserverRegistry> registry, std::uint64_t id)
        : registry_(std::move(registry)), id_(id) {}

    std::weak_ptr<detail::ObserverRegistry> registry_;
    std::uint64_t id_ = 0;
};

// Named notifications with a typed user-info dictionary. Observers run on the
// main queue: a post made on the main queue calls them before it returns; a
// post from another thread hands the delivery to the main queue.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    explicit NotificationCenter(Queue& mainQueue);
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // An empty name observes every notification; a null object every sender.
    // The observer stays registered while the returned token lives.
    ObserverToken addObserver(std::string name, Observer observer, const void* object = nullptr);

    void post(std::string name, const void* object = nullptr, Value::Dictionary userInfo = {});
    void post(Notification notification);

private:
    void deliver(const Notification& notification);

    Queue& main_;
    std::shared_ptr<detail::ObserverRegistry> registry_;
};

}  // namespace rt
