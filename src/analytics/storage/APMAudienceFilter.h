#pragma once

#include <cstdint>

// What audience evaluation reads of any stored filter, on an event or on a
// user property.
class APMAudienceFilter {
public:
    virtual ~APMAudienceFilter() = default;
    virtual std::int32_t audienceID() const = 0;
    virtual std::int32_t filterID() const = 0;
    virtual bool isSessionScoped() const = 0;
    virtual bool isDynamic() const = 0;
    virtual bool isSequence() const = 0;
};
