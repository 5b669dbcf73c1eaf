#pragma once

#include <string>

// The part of the measurement engine's event object (APMEvent) that the
// storage records hold and read. The engine's event implements it.
class APMEventRecord {
public:
    virtual ~APMEventRecord() = default;
    virtual const std::string& name() const = 0;
    // Seconds since 1970.
    virtual double timestamp() const = 0;
};
