#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/storage/APMAudienceRecords.h"
#include "runtime/Value.h"

class APMConditionalUserPropertyHost;
class APMEvent;
class APMEventRecord;

// User properties registered ahead of time: one becomes a real user
// property when its trigger event is logged (at once without a trigger),
// is dropped when the trigger does not come within its trigger timeout and
// is removed when its time to live runs out, each transition logging the
// event the caller registered for it. Requests are checked on the caller's
// thread; all storage work runs on the worker queue, each step in one
// database transaction. A step whose writes fail rolls back whole and
// writes none of its events, so no event claims a state that was not stored.
class APMConditionalUserPropertyController : public std::enable_shared_from_this<APMConditionalUserPropertyController> {
public:
    // Bounds of the trigger timeout and the time to live, both included.
    static constexpr double kMinimumInterval = 0.001;
    static constexpr double kMaximumInterval = 15552000;  // 180 days
    // How long a query waits for the worker queue.
    static constexpr double kQueryTimeoutSeconds = 30;

    // One per runtime, over the installed host.
    static std::shared_ptr<APMConditionalUserPropertyController> sharedInstance();
    explicit APMConditionalUserPropertyController(std::shared_ptr<APMConditionalUserPropertyHost> host);

    // The request check: origin, name, a value when there is one, and the
    // two intervals.
    static bool APMIsValidConditionalUserProperty(const APMConditionalUserProperty& property);

    // Caller's thread.
    void setConditionalUserProperty(const std::optional<APMConditionalUserProperty>& property,
                                    const std::string& name);
    void clearConditionalUserPropertyWithClearEvent(std::shared_ptr<const APMEventRecord> clearEvent,
                                                    const std::string& name);
    // Prefix and origin are each a text or absent; anything else is refused.
    // Blocks the caller up to kQueryTimeoutSeconds; never call it on the
    // worker queue.
    std::optional<std::vector<APMConditionalUserProperty>> conditionalUserPropertiesWithNamePrefix(
        const std::optional<rt::Value>& prefix, const std::optional<rt::Value>& origin);

    // Worker queue.
    void setConditionalUserPropertyOnWorkerQueue(const std::optional<APMConditionalUserProperty>& property);
    void removeConditionalUserPropertyOnWorkerQueue(const std::optional<APMConditionalUserProperty>& property);
    // The triggered events to write after the event; nothing when the
    // step failed.
    std::optional<std::vector<std::shared_ptr<APMEvent>>> processEventOnWorkerQueue(
        const std::shared_ptr<const APMEvent>& event);
    // Worker queue, inside a transaction.
    bool removeTimedOutCUPWithTimedOutEvents(std::vector<std::shared_ptr<APMEvent>>* timedOutEvents);
    bool removeExpiredCUPWithExpiredEvents(std::vector<std::shared_ptr<APMEvent>>* expiredEvents);
    std::optional<std::vector<std::shared_ptr<APMEvent>>> updateConditionalUserPropertiesWithEventNameOnWorkerQueue(
        const std::string& eventName);

private:
    // The host given at construction, else the installed one.
    std::shared_ptr<APMConditionalUserPropertyHost> host() const;

    std::shared_ptr<APMConditionalUserPropertyHost> host_;
};
