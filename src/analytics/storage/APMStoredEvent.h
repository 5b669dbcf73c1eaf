#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/storage/APMEventRecord.h"

// An event message as the database stored it (a conditional user property's
// events): its bytes, with the name and time read from them. The database
// does not judge the event; the engine makes its own event of the message.
class APMStoredEvent final : public APMEventRecord {
public:
    // Nothing when the bytes are not an event message.
    static std::shared_ptr<APMStoredEvent> initWithData(std::vector<std::uint8_t> data);

    const std::string& name() const override { return name_; }
    double timestamp() const override { return timestamp_; }
    std::unique_ptr<APMPBEvent> protoEvent() const override;
    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    APMStoredEvent(std::vector<std::uint8_t> data, std::string name, double timestamp)
        : data_(std::move(data)), name_(std::move(name)), timestamp_(timestamp) {}

    std::vector<std::uint8_t> data_;
    std::string name_;
    double timestamp_;
};
