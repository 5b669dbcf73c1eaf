/*
 * Holds the process's launch arguments and a set of registered class names, both guarded by one
 * mutex so any thread may read or replace them.
 */
#include "analytics/foundation/APMProcessInfo.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "runtime/Runtime.h"

APMProcessInfo::APMProcessInfo() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    // /proc/self/cmdline separates arguments with NUL bytes: "app\0-v\0" yields "app" and "-v",
    // and the trailing NUL adds no empty argument; an unreadable file yields no arguments.
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        arguments_.push_back(all.substr(start, end - start));
        start = end + 1;
    }
}

APMProcessInfo& APMProcessInfo::current() { return *rt::Runtime::current().shared<APMProcessInfo>(); }

std::vector<std::string> APMProcessInfo::arguments() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so a caller never holds the vector while another thread replaces it.
    return arguments_;
}

void APMProcessInfo::setArguments(std::vector<std::string> arguments) {
    std::lock_guard lock(mutex_);
    arguments_ = std::move(arguments);
}

bool APMProcessInfo::hasArgument(const std::string& argument) const {
    std::lock_guard lock(mutex_);
    return std::find(arguments_.begin(), arguments_.end(), argument) != arguments_.end();
}

bool APMProcessInfo::classExists(const std::string& className) const {
    std::lock_guard lock(mutex_);
    return classes_.count(className) > 0;
}

void APMProcessInfo::registerClass(const std::string& className) {
    std::lock_guard lock(mutex_);
    classes_.insert(className);
}
