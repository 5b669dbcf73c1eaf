#pragma once

// What the database keeps in the SDK's persisted state rather than in its
// file: the offset of the user's midnight for daily counts and when stale
// rows were last deleted. The persisted configuration keeps them.
class APMDatabaseBookkeeping {
public:
    virtual ~APMDatabaseBookkeeping() = default;
    virtual double midnightOffset() const = 0;
    virtual double lastDeleteStaleBundlesTimestamp() const = 0;
    virtual void setLastDeleteStaleBundlesTimestamp(double value) = 0;
};
