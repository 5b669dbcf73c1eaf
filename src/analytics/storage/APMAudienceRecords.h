#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/foundation/APMValue.h"
#include "analytics/storage/APMAudienceFilter.h"
#include "analytics/storage/APMEventRecord.h"

// The records the measurement engine keeps in the audience and conditional
// property tables. The database reads and writes only the fields below.

// One stored audience filter on an event; `data` is the encoded
// event-filter message.
class APMEventFilter final : public APMStoredFilter {
public:
    APMEventFilter(std::int32_t audienceID, std::int32_t filterID, std::string eventName,
                   std::vector<std::uint8_t> data, bool sessionScoped, bool dynamic, bool sequence)
        : APMStoredFilter(audienceID, filterID, std::move(eventName), std::move(data), sessionScoped, dynamic,
                          sequence) {}

    const std::string& eventName() const { return name(); }
};

// The stored evaluation of one audience: the encoded result data of the
// current and of the previous evaluation (nothing when there is none).
class APMFilterResult {
public:
    APMFilterResult(std::int32_t audienceID, std::optional<std::vector<std::uint8_t>> currentResults,
                    std::optional<std::vector<std::uint8_t>> previousResults)
        : audienceID_(audienceID), currentResults_(std::move(currentResults)),
          previousResults_(std::move(previousResults)) {}

    std::int32_t audienceID() const { return audienceID_; }
    const std::optional<std::vector<std::uint8_t>>& currentResults() const { return currentResults_; }
    const std::optional<std::vector<std::uint8_t>>& previousResults() const { return previousResults_; }

private:
    std::int32_t audienceID_;
    std::optional<std::vector<std::uint8_t>> currentResults_;
    std::optional<std::vector<std::uint8_t>> previousResults_;
};

// A user property set once its trigger event happens, for a time to live.
// Times are seconds. The events are written as their wire messages and read
// back as such (APMStoredEvent); the engine makes its own events of them.
struct APMConditionalUserProperty {
    std::string name;
    std::string origin;
    std::optional<APMValue> value;
    std::optional<std::string> triggerEventName;
    double triggerTimeout = 0;
    double timeToLive = 0;
    double creationTimestamp = 0;
    double triggeredTimestamp = 0;
    bool active = false;
    std::shared_ptr<const APMEventRecord> triggeredEvent;
    std::shared_ptr<const APMEventRecord> timedOutEvent;
    std::shared_ptr<const APMEventRecord> expiredEvent;
};
