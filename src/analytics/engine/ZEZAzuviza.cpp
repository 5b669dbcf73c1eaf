#include "analytics/engine/ZEZAzuviza.h"

#include <mutex>

#include "runtime/Runtime.h"

namespace {

struct FactorySlot {
    std::mutex mutex;
    ZEZAzuviza::Factory factory;
};

}  // namespace

std::shared_ptr<ZEZAzuviza> ZEZAzuviza::initWithReachabilityHost(const std::string& host) {
    Factory factory;
    {
        auto slot = rt::Runtime::current().shared<FactorySlot>();
        std::lock_guard lock(slot->mutex);
        factory = slot->factory;
    }
    return factory ? factory(host) : nullptr;
}

void ZEZAzuviza::installFactory(Factory factory) {
    auto slot = rt::Runtime::current().shared<FactorySlot>();
    std::lock_guard lock(slot->mutex);
    slot->factory = std::move(factory);
}
