#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// When the host framework makes a component; the SDK's components are all
// made on first use.
enum class RIDInstantiationTiming : int { Lazy = 0 };

// One component an SDK offers the other SDKs of the process: the protocol it
// implements, by name, and the block that makes it.
struct RIDComponent {
    std::string protocol;
    RIDInstantiationTiming instantiationTiming = RIDInstantiationTiming::Lazy;
    std::vector<std::string> dependencies;
    std::function<std::shared_ptr<void>()> creationBlock;
};

// The host framework's component registry: SDKs register their components
// when they are loaded; another SDK asks for the object of a protocol and
// gets the one instance made for it. One per runtime.
class RIDComponentContainer {
public:
    static RIDComponentContainer& shared();

    // A protocol registered again keeps its first component.
    void registerComponents(const std::vector<RIDComponent>& components);
    bool hasComponentForProtocol(const std::string& protocol) const;
    // The protocol's instance, made on first ask; null for an unknown protocol.
    std::shared_ptr<void> instanceForProtocol(const std::string& protocol);
    template <class Protocol>
    std::shared_ptr<Protocol> instance(const std::string& protocol) {
        return std::static_pointer_cast<Protocol>(instanceForProtocol(protocol));
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, RIDComponent> components_;
    std::map<std::string, std::shared_ptr<void>> instances_;
};
