#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analytics/engine/APMEventSampler.h"
#include "analytics/engine/APMRawEventData.h"

class APMAudienceTimestampsCache;
class APMDailyCounts;
class APMEvent;
class APMMeasurement;
class APMPBMeasurementBundle;
class APMRemoteConfig;

// Bundling of raw events for the controller, on its worker queue: the oldest
// run of raw events of one metadata fingerprint (consecutive rows, one clock
// hour, within the count and size limits) becomes at most one queued bundle.
// The events are filtered, converted and limited, counted into their
// aggregates, evaluated for audiences and sampled; the bundle is stored
// together with the deletion of its raw events, in one transaction, so that
// a failure anywhere leaves every row as it was.
class APMMeasurementBundler {
public:
    // The random source decides sampling rolls; the default one is seeded
    // from the platform's secure random source.
    explicit APMMeasurementBundler(APMMeasurement& measurement, APMEventSampler::RandomSource random = nullptr);

    // YES when a bundle was stored or every event of the run was sampled
    // away; the suspended upload time is then cleared.
    bool bundleRawEvents();

    std::optional<std::vector<APMRawEventData>> rawEventsWithMetadataFingerprint(std::int64_t fingerprint);
    std::optional<std::vector<std::shared_ptr<APMEvent>>> processRawEvents(
        const std::vector<APMRawEventData>& rawEvents, std::int64_t metadataFingerprint);
    std::shared_ptr<APMEvent> internalEventFromPublicEvent(std::shared_ptr<APMEvent> event) const;
    std::shared_ptr<APMEvent> validatePurchaseEvent(std::shared_ptr<APMEvent> event) const;
    // YES when a daily count changed.
    bool checkConversion(APMEvent& event, APMDailyCounts& dailyCounts);
    bool checkRealtime(APMEvent& event, APMDailyCounts& dailyCounts);
    void evaluationTimeFromRawEvents(const std::vector<APMRawEventData>& rawEvents, APMPBMeasurementBundle& bundle);
    std::optional<std::vector<std::shared_ptr<APMEvent>>> eventsAfterUpdatingEventAggregates(
        const std::vector<std::shared_ptr<APMEvent>>& events, APMAudienceTimestampsCache* audienceTimestampsCache);
    // Timestamps in seconds.
    bool updateAppMetadataForBundle(APMPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                    double bundleEndTimestamp);
    void addBundleMetadataIntoBundle(APMPBMeasurementBundle& bundle, double bundleStartTimestamp,
                                     double bundleEndTimestamp);
    // Engagement in milliseconds.
    bool updateUserEngagement(std::int64_t engagement, APMPBMeasurementBundle& bundle, bool sessionScoped);

private:
    // The block of the transaction; `consumed` tells whether raw events left
    // the table as a bundle or as sampled-away events.
    bool bundleInTransaction(bool& consumed);
    // Deletes the raw events up to the row ID and, when no raw event of the
    // fingerprint is left, its metadata.
    bool deleteRawEventsUpToRowID(std::int64_t maxRowID, std::int64_t metadataFingerprint);
    std::int32_t currentDayIndex() const;

    APMMeasurement& measurement_;
    std::shared_ptr<APMRemoteConfig> config_;
    APMEventSampler::RandomSource random_;
};
