#include "runtime/NotificationCenter.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/Queue.h"

namespace rt {

const Value* Notification::info(const std::string& key) const {
    auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : &it->second;
}

namespace detail {

// The registrations of one centre. The centre owns it; tokens see it weakly,
// so a token that outlives the centre finds nothing to remove.
class ObserverRegistry {
public:
    using Observer = NotificationCenter::Observer;
    using Matches = std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>>;

    std::uint64_t add(std::string name, const void* object, Observer observer) {
        std::lock_guard lock(mutex_);
        const std::uint64_t id = nextId_++;
        entries_.push_back(Entry{id, std::move(name), object, std::make_shared<Observer>(std::move(observer))});
        return id;
    }

    void remove(std::uint64_t id) {
        // The observer is released after the lock: what it holds may own
        // tokens of this centre, which remove themselves as they go.
        std::shared_ptr<Observer> released;
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
        if (it == entries_.end()) return;
        released = std::move(it->observer);
        entries_.erase(it);
    }

    Matches matching(const Notification& notification) const {
        Matches matches;
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (!e.name.empty() && e.name != notification.name) continue;
            if (e.object && e.object != notification.object) continue;
            matches.emplace_back(e.id, e.observer);
        }
        return matches;
    }

    bool isRegistered(std::uint64_t id) const {
        std::lock_guard lock(mutex_);
        return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    }

private:
    struct Entry {
        std::uint64_t id;
        std::string name;
        const void* object;
        std::shared_ptr<Observer> observer;
    };

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 1;
};

}  // namespace detail

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this == &other) return *this;
    // The earlier registration is removed once this token holds the new one.
    ObserverToken earlier(std::move(*this));
    registry_ = std::move(other.registry_);
    id_ = std::exchange(other.id_, 0);
    return *this;
}

void ObserverToken::remove() {
    // The token is emptied before the removal, which may release the
    // observer and with it the token's own owner.
    const std::uint64_t id = std::exchange(id_, 0);
    const auto registry = std::exchange(registry_, {}).lock();
    if (id != 0 && registry) registry->remove(id);
}

NotificationCenter::NotificationCenter(Queue& mainQueue)
    : main_(mainQueue), registry_(std::make_shared<detail::ObserverRegistry>()) {}

NotificationCenter::~NotificationCenter() = default;

ObserverToken NotificationCenter::addObserver(std::string name, Observer observer, const void* object) {
    return ObserverToken(registry_, registry_->add(std::move(name), object, std::move(observer)));
}

void NotificationCenter::post(std::string name, const void* object, Value::Dictionary userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

void NotificationCenter::post(Notification notification) {
    if (main_.isCurrent()) {
        deliver(notification);
        return;
    }
    main_.async([this, n = std::move(notification)] { deliver(n); });
}

void NotificationCenter::deliver(const Notification& notification) {
    for (auto& [id, observer] : registry_->matching(notification)) {
        // An observer removed by an earlier observer of this post is skipped.
        if (registry_->isRegistered(id)) (*observer)(notification);
    }
}

}  // namespace rt
