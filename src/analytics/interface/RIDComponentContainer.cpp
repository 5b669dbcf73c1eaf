#include "analytics/interface/RIDComponentContainer.h"

#include "runtime/Runtime.h"

RIDComponentContainer& RIDComponentContainer::shared() { return *rt::Runtime::current().shared<RIDComponentContainer>(); }

void RIDComponentContainer::registerComponents(const std::vector<RIDComponent>& components) {
    std::lock_guard lock(mutex_);
    for (const auto& component : components) components_.try_emplace(component.protocol, component);
}

bool RIDComponentContainer::hasComponentForProtocol(const std::string& protocol) const {
    std::lock_guard lock(mutex_);
    return components_.contains(protocol);
}

std::shared_ptr<void> RIDComponentContainer::instanceForProtocol(const std::string& protocol) {
    std::function<std::shared_ptr<void>()> create;
    {
        std::lock_guard lock(mutex_);
        if (auto it = instances_.find(protocol); it != instances_.end()) return it->second;
        auto it = components_.find(protocol);
        if (it == components_.end() || !it->second.creationBlock) return nullptr;
        create = it->second.creationBlock;
    }
    // Made outside the lock: a creation block may ask for other components.
    auto made = create();
    std::lock_guard lock(mutex_);
    // Two first asks at once keep the instance that was stored first.
    return instances_.try_emplace(protocol, std::move(made)).first->second;
}
