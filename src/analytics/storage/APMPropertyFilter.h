#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analytics/storage/APMAudienceFilter.h"

// One stored audience filter on a user property; `data` is the encoded
// property-filter message.
class APMPropertyFilter final : public APMStoredFilter {
public:
    APMPropertyFilter(std::int32_t audienceID, std::int32_t filterID, std::string propertyName,
                      std::vector<std::uint8_t> data, bool sessionScoped, bool dynamic, bool sequence)
        : APMStoredFilter(audienceID, filterID, std::move(propertyName), std::move(data), sessionScoped, dynamic,
                          sequence) {}

    const std::string& propertyName() const { return name(); }
};
