#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The family of modes of a virtual display, by aspect ratio: the mode of
// multiplier m is aspectWidth x m x multiplierStep by aspectHeight x m x
// multiplierStep pixels, for m from minMultiplier to maxMultiplier.
struct DummyDefinition {
    DummyDefinition(std::int64_t aspectWidth, std::int64_t aspectHeight, std::int64_t multiplierStep,
                    std::vector<double> refreshRates, std::string description, bool addSeparatorAfter);

    std::int64_t aspectWidth;
    std::int64_t aspectHeight;
    std::int64_t multiplierStep;
    std::int64_t minMultiplier;  // the shorter side of the smallest mode is at least 720 pixels
    std::int64_t maxMultiplier;  // no side of any mode exceeds 8000 pixels
    std::vector<double> refreshRates;
    std::string description;
    bool addSeparatorAfter;

    // Whether every size derived from the definition is positive and fits
    // in the platform's 32-bit fields; a definition that is not is never
    // handed to the platform.
    bool isUsable() const;

    static const DummyDefinition& standard16x9();
    static const DummyDefinition& wide32x9();
    static const DummyDefinition& ultraWide64x27();
    static const DummyDefinition& portrait9x16();

    static constexpr double kMinShortSidePixels = 720;
    static constexpr double kMaxSidePixels = 8000;
};
