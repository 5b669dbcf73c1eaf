#pragma once

#include <atomic>
#include <mutex>

namespace rt {

// The two time bases the application uses: wall-clock time (seconds since
// 1970-01-01 UTC, for time stamps and dates) and uptime (monotonic seconds,
// for timers, delays and time-outs). Code never reads the system clock
// directly; it asks the runtime's clock, so tests can drive time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    virtual double uptime() const = 0;
};

class SystemClock final : public Clock {
public:
    double now() const override;
    double uptime() const override;
};

// A clock that only moves when a test moves it, and never backwards.
class VirtualClock final : public Clock {
public:
    // Wall time starts at 2024-01-01 00:00:00 UTC unless told otherwise.
    static constexpr double kDefaultWallStart = 1704067200.0;

    explicit VirtualClock(double wallStart = kDefaultWallStart);

    double now() const override;
    double uptime() const override;

    // Moves both time bases forward; a negative step is ignored.
    void advance(double seconds);
    // Moves uptime forward to the given value; an earlier value is ignored.
    void advanceTo(double uptimeSeconds);
    // Sets the wall-clock reading for the current uptime (a system clock can
    // be set by its user; uptime is not affected).
    void setWallTime(double secondsSince1970);

private:
    mutable std::mutex mutex_;
    double uptime_ = 0.0;
    double wallOffset_;
};

}  // namespace rt
