/*
 * Resolves each service address from the standard user defaults on every call, so a changed key
 * takes effect on the next request. The loopback plain-http switch lives in a process-wide atomic.
 */
#include "services/ServiceConfiguration.h"

#include "runtime/Runtime.h"

namespace {

// Atomic, so a test can flip the switch from one thread while another thread reads it, without a
// lock.
std::atomic<bool> gPlainHttpToLoopbackAllowed{false};

std::string read(const char* key, const char* fallback) {
    auto value = rt::Runtime::current().standardUserDefaults().string(key);
    // A stored empty string counts as absent and falls back to the built-in address.
    return value && !value->empty() ? *value : std::string(fallback);
}

}  // namespace

std::string ServiceConfiguration::appServiceBase() { return read(kAppServiceBaseKey, kDefaultAppServiceBase); }
std::string ServiceConfiguration::cloudServiceBase() { return read(kCloudServiceBaseKey, kDefaultCloudServiceBase); }
std::string ServiceConfiguration::staticFileHost() { return read(kStaticFileHostKey, kDefaultStaticFileHost); }
std::string ServiceConfiguration::chinaFileHost() { return read(kChinaFileHostKey, kDefaultChinaFileHost); }

void ServiceConfiguration::setPlainHttpToLoopbackAllowed(bool allowed) { gPlainHttpToLoopbackAllowed = allowed; }
bool ServiceConfiguration::plainHttpToLoopbackAllowed() { return gPlainHttpToLoopbackAllowed; }
