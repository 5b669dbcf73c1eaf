/*
 * Holds one assigned experiment as an ID plus a name-keyed map of flag messages that the
 * experiment owns. Instances come from initWithExperimentID or initWithProtobuf, which check the
 * input and add each flag through addFlag. proto() turns an experiment back into its wire form.
 * Copying rebuilds every flag through copyOf, so two experiments never share a flag object.
 */
#include "analytics/interface/APMEExperiment.h"

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/interface/APMEMonitor.h"
#include "analytics/proto/APMPBExperiment.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBFlag.h"
#include "analytics/proto/APMPBSlots.h"

namespace {

// Builds a new flag, owned by the result, from the given flag's message info, so the map never
// keeps a pointer it was handed.
std::unique_ptr<APMPBFlag> copyOf(const APMPBFlag& flag) { return APMPBFlag::initWithMessageInfo(flag.messageInfo()); }

}  // namespace

APMEExperiment::APMEExperiment(std::int64_t experimentID) : experimentID_(experimentID) {}
APMEExperiment::APMEExperiment(APMEExperiment&&) noexcept = default;
APMEExperiment& APMEExperiment::operator=(APMEExperiment&&) noexcept = default;
APMEExperiment::~APMEExperiment() = default;

APMEExperiment::APMEExperiment(const APMEExperiment& other) : experimentID_(other.experimentID_) {
    for (const auto& [name, flag] : other.flagsByName_) flagsByName_.emplace(name, copyOf(*flag));
}

APMEExperiment& APMEExperiment::operator=(const APMEExperiment& other) {
    // Makes a full copy and then move-assigns it; the self-check skips copying an object onto
    // itself.
    if (this != &other) *this = APMEExperiment(other);
    return *this;
}

std::optional<APMEExperiment> APMEExperiment::initWithExperimentID(std::optional<std::int64_t> experimentID,
                                                                   const std::vector<const APMPBFlag*>& flags) {
    auto monitor = APMEMonitor::shared();
    if (!experimentID) {
        monitor->logWithLevel(kLevelError, 870000, "Cannot create an experiment without ID");
        return std::nullopt;
    }
    APMEExperiment experiment(*experimentID);
    for (const APMPBFlag* flag : flags) {
        // A null entry refuses the whole experiment, unlike a nameless flag.
        if (!flag) {
            monitor->logWithLevel(int{kLevelError}, 870003, "Cannot add non-flag into the experiment. Flag", nullptr);
            return std::nullopt;
        }
        // A nameless flag could never be looked up: refused, the others kept.
        experiment.addFlag(flag);
    }
    return experiment;
}

std::optional<APMEExperiment> APMEExperiment::initWithProtobuf(const APMPBExperiment& proto) {
    // An absent ID field yields 0, the ID used for a launched experiment.
    const std::optional<std::int64_t> experimentID =
        APMPBHasField(&proto, APMExperimentSlot::kID) ? APMPBGetInt32(&proto, APMExperimentSlot::kID) : 0;
    const auto messages = APMPBGetRepeatedMessages(&proto, APMExperimentSlot::kFlags, &APMPBFlag::messageClass());
    std::vector<const APMPBFlag*> flags;
    for (const auto& message : messages) flags.push_back(static_cast<const APMPBFlag*>(message.get()));
    return initWithExperimentID(experimentID, flags);
}

// Order follows the map, so flags come sorted by name; the pointers stay valid until that flag is
// replaced or the experiment is destroyed.
std::vector<const APMPBFlag*> APMEExperiment::flags() const {
    std::vector<const APMPBFlag*> flags;
    for (const auto& [name, flag] : flagsByName_) flags.push_back(flag.get());
    return flags;
}

void APMEExperiment::addFlag(const APMPBFlag* flag) {
    auto monitor = APMEMonitor::shared();
    if (!flag) {
        monitor->logWithLevel(int{kLevelError}, 870004, "Cannot add empty flag into an experiment. ID", experimentID_);
        return;
    }
    const auto name = APMPBGetString(flag, APMFlagSlot::kName);
    if (!name || name->empty()) {
        monitor->logWithLevel(int{kLevelError}, 870006, "Cannot add a flag without name into an experiment. ID",
                              experimentID_);
        return;
    }
    // Stores a copy, so the caller keeps ownership of the flag passed in.
    flagsByName_.insert_or_assign(*name, copyOf(*flag));
}

const APMPBFlag* APMEExperiment::flagWithName(const std::string& name) const {
    if (name.empty()) {
        APMEMonitor::shared()->logWithLevel(kLevelError, 870007, "Cannot retrieve a flag without a flag name");
        return nullptr;
    }
    auto it = flagsByName_.find(name);
    // An unknown name also gives null, but without a log.
    return it == flagsByName_.end() ? nullptr : it->second.get();
}

std::unique_ptr<APMPBExperiment> APMEExperiment::proto() const {
    // Writes flags in name order, each as a new copy, and sets the flags field only when there is
    // at least one; the ID is narrowed to 32 bits.
    auto proto = APMPBExperiment::initWithBuffer({});
    if (!proto) return nullptr;
    APMPBSetInt32Field(proto.get(), APMExperimentSlot::kID, static_cast<std::int32_t>(experimentID_));
    std::vector<APMPBObject> flags;
    for (const auto& [name, flag] : flagsByName_) flags.emplace_back(std::shared_ptr<NANOMessageBase>(copyOf(*flag)));
    if (!flags.empty()) APMPBSetRepeated(proto.get(), APMExperimentSlot::kFlags, &flags);
    return proto;
}
