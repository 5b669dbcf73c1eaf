#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/interface/APMEExperiment.h"

class APMPBFlag;
class APMPBSnapshot;

// The experiments the service assigned to one SDK, with the time the snapshot
// was made (or stored) and whether its client activates it by hand.
class APMESnapshot {
public:
    // Nothing (logged) for an empty SDK name. Experiments are kept by ID, a
    // later one replacing an earlier one; the timestamp is now.
    static std::optional<APMESnapshot> initWithSDKName(const std::string& SDKName,
                                                       const std::vector<APMEExperiment>& experiments);
    // Name from slot 0, experiments from slot 1 (those that convert).
    static std::optional<APMESnapshot> initWithProtobuf(const APMPBSnapshot& proto);
    // A snapshot decoded from stored or received bytes; nothing when they do
    // not decode or make no snapshot.
    static std::optional<APMESnapshot> initWithData(const std::vector<std::uint8_t>& data);

    // A copy as the experiment client makes one: same name and experiments,
    // the timestamp now and not manually activated.
    APMESnapshot copy() const;

    const std::string& SDKName() const { return SDKName_; }
    std::vector<const APMEExperiment*> experiments() const;
    const std::map<std::int64_t, APMEExperiment>& experimentsByExperimentID() const {
        return experimentsByExperimentID_;
    }
    // The flag of that name in the first experiment (by ID) that has one.
    const APMPBFlag* flagByName(const std::string& name) const;
    void addFlag(const APMPBFlag* flag, std::optional<std::int64_t> experimentID);
    void addFlags(const std::vector<const APMPBFlag*>& flags, std::optional<std::int64_t> experimentID);
    std::unique_ptr<APMPBSnapshot> proto() const;

    double timestamp() const { return timestamp_; }
    void setTimestamp(double timestamp) { timestamp_ = timestamp; }
    bool manuallyActivated() const { return manuallyActivated_; }
    void setManuallyActivated(bool manuallyActivated) { manuallyActivated_ = manuallyActivated; }

private:
    APMESnapshot(std::string SDKName, double timestamp);

    std::string SDKName_;
    std::map<std::int64_t, APMEExperiment> experimentsByExperimentID_;
    double timestamp_ = 0;
    bool manuallyActivated_ = false;
};
