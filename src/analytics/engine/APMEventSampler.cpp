/*
 * Decides, for one bundle, which events travel and which sampling drops, and keeps per-name
 * sampling state across bundles. sampleEvents first loads every stored event aggregate into a map
 * of SamplingState keyed by name. It then walks the events in order, asking the remote config
 * through canEventBeSampled and a random draw through isEventBundledAfterRoll, and marks kept
 * sampled events with "_sr" and sometimes "_efs". Only after the walk are the states of names that
 * already had aggregates written back. A database failure at either end returns nothing instead of
 * a partial result.
 */
#include "analytics/engine/APMEventSampler.h"

#include <map>
#include <random>
#include <string>

#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMLogging.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMNumericUtil.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMEventAggregates.h"

namespace {

constexpr double kSecondsPerDay = 86400;
constexpr double kSecondsPerMinute = 60;
// Event timestamps are stored in milliseconds and divided by this before any day math:
// 1,700,000,000,000 ms becomes 1,700,000,000 s.
constexpr double kMillisecondsPerSecond = 1000;

// Every log line here goes through the measurement's monitor, which is dereferenced without a
// check and so must exist whenever sampling runs.
APMMonitor& log() { return *APMMeasurement::monitor(); }

// A database call counts as failed when it left either a code or a description. An empty result
// with neither is read as "not found" in the write-back loop.
bool hasError(const APMError& error) { return error.code != 0 || !error.description.empty(); }

// What sampling keeps per event name while it walks one bundle.
struct SamplingState {
    // Seconds. This is written back only when nonzero, so a name that was never bundled keeps its
    // stored timestamp.
    double lastBundledTimestamp = 0;
    // Zero means unknown; the day is then taken from the event's previous timestamp.
    std::int32_t lastBundledDay = 0;
    // Names first seen in this bundle start from 1.
    std::int32_t lastSamplingRate = 1;
    // The "_eid" of the last event that sampling dropped. It is cleared when a roll keeps an
    // event.
    std::optional<std::int64_t> lastSampledComplexEventID;
    // Set when the first event of a new sampling day is kept as exempt.
    bool lastExemptFromSampling = false;
    // Only names with stored aggregates are written back.
    bool stored = false;
};

// Scans the event's repeated params in order. The first whose name matches wins, and nullptr means
// there is none.
std::shared_ptr<NANOMessageBase> parameterNamed(const APMPBEvent& event, const std::string& name) {
    for (auto& param : APMPBGetRepeatedMessages(&event, APMEventSlot::kParams, &APMPBEventParam::messageClass())) {
        if (APMPBGetString(param.get(), APMEventParamSlot::kName) == name) return param;
    }
    return nullptr;
}

// Appends an integer parameter unless the event has one of that name.
void addIntegerParameter(APMPBEvent& event, const char* name, std::int64_t value, std::int64_t failureCode,
                         const char* failureMessage) {
    // A parameter of that name that is already there is left unchanged rather than replaced.
    if (parameterNamed(event, name)) {
        log().logWithLevel(kLevelWarningHigh, 23156, "Event parameter already exists. Parameter name", name);
        return;
    }
    // A null message means creation failed. The failure code and text passed in tell which
    // parameter it was.
    std::shared_ptr<NANOMessageBase> param = APMPBEventParam::initWithBuffer({});
    if (!param) {
        log().logWithLevel(kLevelError, failureCode, failureMessage);
        return;
    }
    APMPBSetStringField(param.get(), APMEventParamSlot::kName, name);
    APMPBSetInt64Field(param.get(), APMEventParamSlot::kIntValue, value);
    // The repeated field is read out, extended and written back whole. An event with no params
    // starts from an empty list.
    auto params = APMPBGetRepeated(&event, APMEventSlot::kParams, &APMPBEventParam::messageClass())
                      .value_or(std::vector<APMPBObject>{});
    params.emplace_back(std::move(param));
    APMPBSetRepeated(&event, APMEventSlot::kParams, &params);
}

void addSamplingRate(APMPBEvent& event, std::int64_t rate) {
    addIntegerParameter(event, APMEventSampler::kSamplingRateParameter, rate, 23153,
                        "Failed to create sampling rate parameter");
}

void addExemptFromSampling(APMPBEvent& event) {
    addIntegerParameter(event, APMEventSampler::kExemptFromSamplingParameter, 1, 23158,
                        "Failed to create exempt from sampling parameter");
}

}  // namespace

// The engine is held in a shared_ptr, so every copy of the returned function draws from one
// sequence. The same seed gives the same sequence.
APMEventSampler::RandomSource APMEventSampler::seededRandomSource(std::uint64_t seed) {
    auto engine = std::make_shared<std::mt19937_64>(seed);
    return [engine](std::uint64_t bound) -> std::uint64_t {
        // A bound of 0 or 1 answers 0 without drawing, which also keeps bound - 1 from wrapping
        // when the bound is 0.
        if (bound <= 1) return 0;
        return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(*engine);
    };
}

APMEventSampler::RandomSource APMEventSampler::systemRandomSource() {
    return seededRandomSource(static_cast<std::uint64_t>(APMNumericUtil::randomInt64()));
}

APMEventSampler::APMEventSampler(APMDatabase& database, std::shared_ptr<APMRemoteConfig> config,
                                 RandomSource random)
    : database_(database), config_(std::move(config)), random_(std::move(random)) {
    // An empty function from the caller is replaced, so random_ is callable afterward.
    if (!random_) random_ = systemRandomSource();
}

std::int32_t APMEventSampler::samplingDayIndex(double timestamp) const {
    // Offset minutes become seconds: -300 minutes shifts the time by -18000 s.
    const double offset = static_cast<double>(config_->analyticsAccountTimeZoneOffsetMinutes()) * kSecondsPerMinute;
    // This truncates rather than floors. With an offset of -60 minutes, 172800 s gives (172800 -
    // 3600) / 86400 = 1.958, which is day 1.
    return static_cast<std::int32_t>((timestamp + offset) / kSecondsPerDay);
}

bool APMEventSampler::canEventBeSampled(const APMPBEvent& event) const {
    if (!config_->isEventSamplingEnabled()) return false;
    const std::string name = APMPBGetString(&event, APMEventSlot::kName).value_or("");
    if (!config_->eventHasSamplingRate(name)) return false;
    // A configured rate of 1 or less is logged as invalid and the event is treated as not sampled,
    // so sampleEvents keeps it.
    if (config_->samplingRateForEvent(name) <= 1) {
        log().logWithLevel(kLevelWarningLow, 23154, "Invalid sampling rate provided");
        return false;
    }
    return true;
}

bool APMEventSampler::isEventBundledAfterRoll(std::int64_t rate) {
    if (rate <= 1) return true;
    // Keeps the event with probability 1/rate: for rate 10, a draw in 0..9 must come out 0.
    return random_(static_cast<std::uint64_t>(rate)) == 0;
}

std::optional<std::vector<std::shared_ptr<APMPBEvent>>> APMEventSampler::sampleEvents(
    const std::vector<std::shared_ptr<APMPBEvent>>& events, APMError* error) {
    APMError readError;
    // All aggregates are read once up front. A read failure aborts before any event is judged.
    auto all = database_.allEventAggregates(&readError);
    if (!all) {
        log().logWithLevel(kLevelCritical, 23157, "Unable to query all event aggregates for cache. error", readError);
        if (error) *error = readError;
        return std::nullopt;
    }
    std::map<std::string, SamplingState> states;
    // Each loaded name is marked stored, and only stored names are written back later.
    for (const auto& aggregates : *all) {
        states[aggregates.name()] = {aggregates.lastBundledTimestamp(),     aggregates.lastBundledDay(),
                                     aggregates.lastSamplingRate(),         aggregates.lastSampledComplexEventID(),
                                     aggregates.lastExemptFromSampling(),   true};
    }

    std::vector<std::shared_ptr<APMPBEvent>> kept;
    for (const auto& event : events) {
        // Null entries are skipped without a log and do not appear in the result.
        if (!event) continue;
        const std::string name = APMPBGetString(event.get(), APMEventSlot::kName).value_or("");
        // An event with no name is dropped here, not passed through.
        if (name.empty()) {
            log().logWithLevel(kLevelError, 23155, "Dropping event at sampling. Event has no name");
            continue;
        }
        const double timestamp =
            static_cast<double>(APMPBGetInt64(event.get(), APMEventSlot::kTimestamp)) / kMillisecondsPerSecond;
        const std::int32_t day = samplingDayIndex(timestamp);
        // operator[] creates a default state for names without aggregates. Such a state guides
        // later events of the same name in this bundle but is never written.
        SamplingState& state = states[name];

        // Events outside sampling are always kept and still move the name's last-bundled day, so a
        // later sampled event of the same name compares against it.
        if (!canEventBeSampled(*event)) {
            state.lastBundledTimestamp = timestamp;
            state.lastBundledDay = day;
            kept.push_back(event);
            continue;
        }
        const std::int64_t rate = config_->samplingRateForEvent(name);
        // The stored state holds the rate in 32 bits, while "_sr" gets the full 64-bit value.
        const auto rateCell = static_cast<std::int32_t>(rate);
        if (isEventBundledAfterRoll(rate)) {
            state.lastSamplingRate = rateCell;
            // A kept event forgets the complex-event ID of the last dropped one.
            state.lastSampledComplexEventID.reset();
            state.lastBundledTimestamp = timestamp;
            state.lastBundledDay = day;
            addSamplingRate(*event, rate);
            kept.push_back(event);
            continue;
        }
        // The roll said drop, but the first event of a new sampling day is still kept. With no
        // known day (0), the event's own previous timestamp supplies one.
        std::int32_t lastDay = state.lastBundledDay;
        if (lastDay == 0) {
            lastDay =
                samplingDayIndex(static_cast<double>(APMPBGetInt64(event.get(), APMEventSlot::kPreviousTimestamp)) /
                                 kMillisecondsPerSecond);
        }
        state.lastSamplingRate = rateCell;
        if (lastDay != day) {
            // The first event of a new day always travels.
            state.lastBundledTimestamp = timestamp;
            state.lastBundledDay = day;
            addSamplingRate(*event, rate);
            addExemptFromSampling(*event);
            state.lastExemptFromSampling = true;
            kept.push_back(event);
            continue;
        }
        // Otherwise the event is dropped. Only its "_eid", when present, is remembered, and its
        // timestamp does not move the last-bundled day.
        if (auto complexEvent = parameterNamed(*event, kComplexEventIDParameter)) {
            state.lastSampledComplexEventID = APMPBGetInt64(complexEvent.get(), APMEventParamSlot::kIntValue);
        }
    }

    // Write-back runs over the map in name order, after every event has been judged.
    for (const auto& [name, state] : states) {
        if (!state.stored) continue;
        APMError queryError;
        auto aggregates = database_.eventAggregatesWithName(name, &queryError);
        if (!aggregates) {
            // No aggregates and no error means the row is gone; that name is skipped rather than
            // failing the bundle.
            if (!hasError(queryError)) continue;
            log().logWithLevel(kLevelCritical, 23151,
                               "Unable to query event aggregates to update database. Name, error",
                               APMEventNameForLogging(name), queryError);
            if (error) *error = queryError;
            return std::nullopt;
        }
        // A zero timestamp means never bundled, so the stored timestamp is kept in that case.
        if (state.lastBundledTimestamp != 0) aggregates->setLastBundledTimestamp(state.lastBundledTimestamp);
        aggregates->setLastSamplingRate(state.lastSamplingRate);
        aggregates->setLastSampledComplexEventID(state.lastSampledComplexEventID);
        aggregates->setLastExemptFromSampling(state.lastExemptFromSampling);
        aggregates->setLastBundledDay(state.lastBundledDay);
        APMError updateError;
        // Any update failure aborts the whole call; rows updated earlier in this loop are not
        // undone here.
        if (!database_.updateEventAggregates(&*aggregates, &updateError)) {
            // The text is the system's own, repeated word included.
            log().logWithLevel(
                kLevelCritical, 23152,
                "Failed to update event aggregates after removing removing events due to sampling. Error", updateError);
            if (error) *error = updateError;
            return std::nullopt;
        }
    }
    // Kept events come back in input order as the same objects, now possibly carrying "_sr" and
    // "_efs".
    return kept;
}
