#include "runtime/ThreadName.h"

#include <pthread.h>

namespace rt {

namespace {
// The longest name the system keeps, without its terminating zero.
constexpr std::size_t kThreadNameLength = 15;
}  // namespace

void nameCurrentThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, kThreadNameLength).c_str());
}

std::string threadNameForLabel(const std::string& label) {
    std::string name = label;
    // A label ending in a dot names nothing after it: the part before counts.
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
    if (name.empty()) name = "queue";
    return name.substr(0, kThreadNameLength);
}

}  // namespace rt
