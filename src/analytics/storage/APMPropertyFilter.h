#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analytics/storage/APMAudienceFilter.h"

// One stored audience filter on a user property; `data` is the encoded
// property-filter message.
class APMPropertyFilter final : public APMAudienceFilter {
public:
    APMPropertyFilter(std::int32_t audienceID, std::int32_t filterID, std::string propertyName,
                      std::vector<std::uint8_t> data, bool sessionScoped, bool dynamic, bool sequence)
        : audienceID_(audienceID), filterID_(filterID), propertyName_(std::move(propertyName)), data_(std::move(data)),
          sessionScoped_(sessionScoped), dynamic_(dynamic), sequence_(sequence) {}

    std::int32_t audienceID() const override { return audienceID_; }
    std::int32_t filterID() const override { return filterID_; }
    const std::string& propertyName() const { return propertyName_; }
    const std::vector<std::uint8_t>& data() const { return data_; }
    bool isSessionScoped() const override { return sessionScoped_; }
    bool isDynamic() const override { return dynamic_; }
    bool isSequence() const override { return sequence_; }

private:
    std::int32_t audienceID_;
    std::int32_t filterID_;
    std::string propertyName_;
    std::vector<std::uint8_t> data_;
    bool sessionScoped_;
    bool dynamic_;
    bool sequence_;
};
