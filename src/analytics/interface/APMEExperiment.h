#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class APMPBExperiment;
class APMPBFlag;

// One experiment the experiment service assigned: its ID (0 for a launched,
// rolled-out one) and its flags by name. A value: copying it copies the flag
// messages, so copies can live on different queues.
class APMEExperiment {
public:
    // Nothing (logged) without an ID or with a missing flag.
    static std::optional<APMEExperiment> initWithExperimentID(std::optional<std::int64_t> experimentID,
                                                              const std::vector<const APMPBFlag*>& flags);
    // ID from slot 0 (0 when absent), flags from slot 1.
    static std::optional<APMEExperiment> initWithProtobuf(const APMPBExperiment& proto);

    APMEExperiment(const APMEExperiment& other);
    APMEExperiment& operator=(const APMEExperiment& other);
    APMEExperiment(APMEExperiment&&) noexcept;
    APMEExperiment& operator=(APMEExperiment&&) noexcept;
    ~APMEExperiment();

    std::int64_t experimentID() const { return experimentID_; }
    // All flag messages, by name.
    std::vector<const APMPBFlag*> flags() const;
    // A flag without a name is refused; a later flag replaces one of the same name.
    void addFlag(const APMPBFlag* flag);
    const APMPBFlag* flagWithName(const std::string& name) const;
    std::unique_ptr<APMPBExperiment> proto() const;

private:
    explicit APMEExperiment(std::int64_t experimentID);

    std::int64_t experimentID_ = 0;
    std::map<std::string, std::unique_ptr<APMPBFlag>> flagsByName_;
};
