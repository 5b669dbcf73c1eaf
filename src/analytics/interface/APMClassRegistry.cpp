/*
 * Keeps a per-runtime map from class name to the messages that class answers. The map lives in the
 * runtime's shared Classes record. Each operation holds the record's mutex for its whole lookup or
 * change, so registrations from other threads are seen whole.
 */
#include "analytics/interface/APMClassRegistry.h"

#include <memory>
#include <mutex>

#include "runtime/Runtime.h"

namespace {

struct Classes {
    std::mutex mutex;
    std::map<std::string, APMClassRegistry::ClassMessages> classes;
};

std::shared_ptr<Classes> classes() { return rt::Runtime::current().shared<Classes>(); }

}  // namespace

void APMClassRegistry::registerClassName(const std::string& className, ClassMessages classMessages) {
    auto registry = classes();
    std::lock_guard lock(registry->mutex);
    // Registering a name again replaces its earlier messages instead of merging them.
    registry->classes.insert_or_assign(className, std::move(classMessages));
}

void APMClassRegistry::unregisterClassName(const std::string& className) {
    auto registry = classes();
    std::lock_guard lock(registry->mutex);
    // Unregistering a name that was never registered does nothing.
    registry->classes.erase(className);
}

bool APMClassRegistry::isClassPresent(const std::string& className) {
    auto registry = classes();
    std::lock_guard lock(registry->mutex);
    return registry->classes.count(className) != 0;
}

bool APMClassRegistry::classRespondsToMessage(const std::string& className, const std::string& message) {
    auto registry = classes();
    std::lock_guard lock(registry->mutex);
    auto found = registry->classes.find(className);
    // An absent class answers no message.
    return found != registry->classes.end() && found->second.count(message) != 0;
}

std::function<void()> APMClassRegistry::classMessageImplementation(const std::string& className,
                                                                   const std::string& message) {
    auto registry = classes();
    std::lock_guard lock(registry->mutex);
    auto found = registry->classes.find(className);
    if (found == registry->classes.end()) return {};
    auto implementation = found->second.find(message);
    // The function is returned as a copy, so the caller runs it after the lock is released, and
    // the copy outlives a later unregister.
    return implementation == found->second.end() ? std::function<void()>() : implementation->second;
}
