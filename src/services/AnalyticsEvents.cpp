#include "services/AnalyticsEvents.h"

#include "platform/Platform.h"
#include "runtime/Runtime.h"

namespace {

// The analytics interface of a runtime's world, taken when the runtime
// first logs an event.
struct AnalyticsInterface {
    std::shared_ptr<AnalyticsEvents> events = platform::use<AnalyticsEvents>();
};

}  // namespace

AnalyticsEvents& analyticsEvents() {
    return *rt::Runtime::current().sharedUntilWorkersEnd<AnalyticsInterface>()->events;
}
