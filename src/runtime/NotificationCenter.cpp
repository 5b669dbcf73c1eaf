#include "runtime/NotificationCenter.h"

#include <algorithm>

#include "runtime/Queue.h"

namespace rt {

const Value* Notification::info(const std::string& key) const {
    auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : &it->second;
}

NotificationCenter::NotificationCenter(Queue& mainQueue) : main_(mainQueue) {}

ObserverToken NotificationCenter::addObserver(std::string name, Observer observer, const void* object) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    entries_.push_back(Entry{id, std::move(name), object, std::make_shared<Observer>(std::move(observer))});
    return ObserverToken{id};
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == token.id; }),
                   entries_.end());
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

bool NotificationCenter::isRegistered(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
}

void NotificationCenter::deliver(const Notification& notification) {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (!e.name.empty() && e.name != notification.name) continue;
            if (e.object && e.object != notification.object) continue;
            matching.emplace_back(e.id, e.observer);
        }
    }
    for (auto& [id, observer] : matching) {
        // An observer removed by an earlier observer of this post is skipped.
        if (isRegistered(id)) (*observer)(notification);
    }
}

}  // namespace rt
