#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class APMPBSequenceFilterResultTimestamp;

// The times at which the sequence filters of one audience matched, per
// filter ID, oldest first.
class APMSequenceTimestampsCache {
public:
    // Nothing without an audience ID.
    static std::optional<APMSequenceTimestampsCache> initWithAudienceID(std::optional<std::int64_t> audienceID);

    std::int64_t audienceID() const { return audienceID_; }
    std::optional<std::vector<double>> sequenceTimestampsForFilterID(std::optional<std::int64_t> filterID) const;
    // Appends unless the last time is the same whole second; an earlier time
    // is logged and still appended.
    void addEventFilterTimestamp(double timestamp, std::optional<std::int64_t> filterID);
    // Replaces the filter's list with this one time.
    void setUserPropertyTimestamp(double timestamp, std::optional<std::int64_t> filterID);
    // Per filter ID in ascending order, its times sorted ascending.
    std::vector<std::pair<std::int64_t, std::vector<double>>> sortedFilterTimestamps() const;
    // One wire message per filter ID, in ascending ID order, each with the
    // filter ID and its times sorted ascending.
    std::vector<std::unique_ptr<APMPBSequenceFilterResultTimestamp>> sequenceFilterResultTimestamps() const;

private:
    explicit APMSequenceTimestampsCache(std::int64_t audienceID) : audienceID_(audienceID) {}

    std::int64_t audienceID_;
    std::map<std::int64_t, std::vector<double>> timestamps_;
};
