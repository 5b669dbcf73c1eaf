#pragma once

#include <cstdint>

// The remote settings the database applies when it trims what it keeps. The
// remote configuration answers them; the caller of an operation that applies
// one hands in the settings in force.
class APMDatabaseLimits {
public:
    virtual ~APMDatabaseLimits() = default;
    virtual std::int32_t maxEventsStored() const = 0;
    // Seconds.
    virtual double maxQueueTime() const = 0;
    virtual double databaseDeleteStaleBundlesInterval() const = 0;
};
