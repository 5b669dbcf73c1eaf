#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The benches that measure over windows of real time (frames shown a second,
// memory some seconds after "Launch") take the run's wish for a short
// measurement from Google Benchmark's own flag, --benchmark_min_time=S, which
// every bench understands: CI runs each bench once that way, to see that it
// builds, runs and ends cleanly, not for its figures. Read it before
// benchmark::Initialize, which takes the flag out of argv.
class MeasuredWindow {
public:
    MeasuredWindow(int argc, char** argv) {
        constexpr const char* kFlag = "--benchmark_min_time=";
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0) {
                shortest_ = std::strtod(argv[i] + std::strlen(kFlag), nullptr);
                isShort_ = shortest_ < 1.0;
            }
        }
    }

    // Whether the run asked for less than a second a measurement.
    bool isShort() const { return isShort_; }
    // A window of `usual` seconds, or of `floor` (what the bench needs to
    // see its work happen at all) when the run asked for a short one.
    double seconds(double usual, double floor) const { return isShort_ ? std::max(floor, shortest_) : usual; }

private:
    double shortest_ = 0;
    bool isShort_ = false;
};
