/*
 * Holds one SDK's assigned experiments, keyed by experiment ID, and converts them to and from the
 * wire snapshot message. Decoding runs bytes to message to experiments to initWithSDKName, which
 * demands a non-empty SDK name and stamps the current clock time. Flags can then be added per
 * experiment ID, and proto() encodes the result back.
 */
#include "analytics/interface/APMESnapshot.h"

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/interface/APMEMonitor.h"
#include "analytics/proto/APMPBExperiment.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBFlag.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/proto/APMPBSnapshot.h"
#include "runtime/Runtime.h"

APMESnapshot::APMESnapshot(std::string SDKName, double timestamp)
    : SDKName_(std::move(SDKName)), timestamp_(timestamp) {}

std::optional<APMESnapshot> APMESnapshot::initWithSDKName(const std::string& SDKName,
                                                          const std::vector<APMEExperiment>& experiments) {
    if (SDKName.empty()) {
        APMEMonitor::shared()->logWithLevel(kLevelError, 840000, "Cannot create snapshot with an invalid SDK name");
        return std::nullopt;
    }
    // The timestamp is the creation time on the runtime clock, not a time carried in the message,
    // so a decoded snapshot is stamped now unless the caller sets it afterwards.
    APMESnapshot snapshot(SDKName, rt::Runtime::current().clock().now());
    for (const auto& experiment : experiments) {
        // When two experiments share an ID, the later one in the vector wins.
        snapshot.experimentsByExperimentID_.insert_or_assign(experiment.experimentID(), experiment);
    }
    return snapshot;
}

std::optional<APMESnapshot> APMESnapshot::initWithProtobuf(const APMPBSnapshot& proto) {
    std::vector<APMEExperiment> experiments;
    for (const auto& message :
         APMPBGetRepeatedMessages(&proto, APMSnapshotSlot::kExperiments, &APMPBExperiment::messageClass())) {
        // Experiments that fail to convert are dropped one by one and the snapshot forms from the
        // rest. A message with no name gives an empty name, which initWithSDKName refuses.
        if (auto experiment = APMEExperiment::initWithProtobuf(static_cast<const APMPBExperiment&>(*message))) {
            experiments.push_back(std::move(*experiment));
        }
    }
    return initWithSDKName(APMPBGetString(&proto, APMSnapshotSlot::kSDKName).value_or(""), experiments);
}

std::optional<APMESnapshot> APMESnapshot::initWithData(const std::vector<std::uint8_t>& data) {
    auto proto = APMPBSnapshot::initWithBuffer(data);
    if (!proto) return std::nullopt;
    return initWithProtobuf(*proto);
}

APMESnapshot APMESnapshot::copy() const {
    // Only the name and experiments carry over; manuallyActivated starts false from its default.
    APMESnapshot copy(SDKName_, rt::Runtime::current().clock().now());
    copy.experimentsByExperimentID_ = experimentsByExperimentID_;
    return copy;
}

std::vector<const APMEExperiment*> APMESnapshot::experiments() const {
    std::vector<const APMEExperiment*> experiments;
    // Pointers into the map, in ascending ID order; they stay valid only while this snapshot lives
    // and its map is unchanged.
    for (const auto& [experimentID, experiment] : experimentsByExperimentID_) experiments.push_back(&experiment);
    return experiments;
}

const APMPBFlag* APMESnapshot::flagByName(const std::string& name) const {
    for (const auto& [experimentID, experiment] : experimentsByExperimentID_) {
        // Iteration runs by ascending experiment ID, so when several experiments carry the name,
        // the lowest ID's flag is returned.
        if (const APMPBFlag* flag = experiment.flagWithName(name)) return flag;
    }
    return nullptr;
}

void APMESnapshot::addFlag(const APMPBFlag* flag, std::optional<std::int64_t> experimentID) {
    auto monitor = APMEMonitor::shared();
    if (!experimentID) {
        monitor->logWithLevel(kLevelError, 840003, "Cannot add flag into empty experiment ID");
        return;
    }
    if (!flag) {
        monitor->logWithLevel(int{kLevelError}, 840004, "Cannot add an invalid flag into a snapshot", *experimentID);
        return;
    }
    auto it = experimentsByExperimentID_.find(*experimentID);
    if (it != experimentsByExperimentID_.end()) {
        it->second.addFlag(flag);
    } else if (auto experiment = APMEExperiment::initWithExperimentID(experimentID, {flag})) {
        experimentsByExperimentID_.emplace(*experimentID, std::move(*experiment));
    }
}

void APMESnapshot::addFlags(const std::vector<const APMPBFlag*>& flags, std::optional<std::int64_t> experimentID) {
    for (const APMPBFlag* flag : flags) addFlag(flag, experimentID);
}

std::unique_ptr<APMPBSnapshot> APMESnapshot::proto() const {
    auto proto = APMPBSnapshot::initWithBuffer({});
    if (!proto) return nullptr;
    APMPBSetStringField(proto.get(), APMSnapshotSlot::kSDKName, SDKName_);
    std::vector<APMPBObject> experiments;
    for (const auto& [experimentID, experiment] : experimentsByExperimentID_) {
        // Experiments whose encoding fails are left out. The repeated field is set only when one
        // remains, so a snapshot with no experiments encodes just its name.
        if (auto message = experiment.proto()) experiments.emplace_back(std::shared_ptr<NANOMessageBase>(std::move(message)));
    }
    if (!experiments.empty()) APMPBSetRepeated(proto.get(), APMSnapshotSlot::kExperiments, &experiments);
    return proto;
}
