#include "analytics/interface/APMClassRegistry.h"

#include <mutex>

#include "runtime/Runtime.h"

namespace {

struct ClassNames {
    std::mutex mutex;
    std::set<std::string> names;
};

}  // namespace

void APMClassRegistry::registerClassName(const std::string& className) {
    auto names = rt::Runtime::current().shared<ClassNames>();
    std::lock_guard lock(names->mutex);
    names->names.insert(className);
}

void APMClassRegistry::unregisterClassName(const std::string& className) {
    auto names = rt::Runtime::current().shared<ClassNames>();
    std::lock_guard lock(names->mutex);
    names->names.erase(className);
}

bool APMClassRegistry::isClassPresent(const std::string& className) {
    auto names = rt::Runtime::current().shared<ClassNames>();
    std::lock_guard lock(names->mutex);
    return names->names.count(className) != 0;
}

std::set<std::string> APMClassRegistry::registeredClassNames() {
    auto names = rt::Runtime::current().shared<ClassNames>();
    std::lock_guard lock(names->mutex);
    return names->names;
}
