/*
 * Derives the multiplier range of a virtual display definition at construction and supplies the
 * four built-in definitions as function-local statics made on first request. A product of an
 * aspect side and the step that overflows 64 bits zeroes both bases, which makes both multipliers
 * zero and so the definition unusable.
 */
#include "display/DummyDefinition.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The bounds are worked out in single precision, as the display classes
// that consume them do.
std::int64_t minimumMultiplier(std::int64_t baseW, std::int64_t baseH) {
    // Smallest multiplier whose shorter side reaches 720: for 16:9 at step 20 the bases are 320
    // and 180, giving max(ceil 2.25, ceil 4) = 4, a 1280x720 mode.
    if (baseW <= 0 || baseH <= 0) return 0;
    const float limit = static_cast<float>(DummyDefinition::kMinShortSidePixels);
    return static_cast<std::int64_t>(std::max(std::ceil(limit / static_cast<float>(baseH)),
                                              std::ceil(limit / static_cast<float>(baseW))));
}

std::int64_t maximumMultiplier(std::int64_t baseW, std::int64_t baseH) {
    // Largest multiplier keeping both sides within 8000: min(floor 44.4, floor 25) = 25 for the
    // same bases, an 8000x4500 mode.
    if (baseW <= 0 || baseH <= 0) return 0;
    const float limit = static_cast<float>(DummyDefinition::kMaxSidePixels);
    return static_cast<std::int64_t>(std::min(std::floor(limit / static_cast<float>(baseH)),
                                              std::floor(limit / static_cast<float>(baseW))));
}

bool multiplyFits(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

DummyDefinition::DummyDefinition(std::int64_t aspectWidth, std::int64_t aspectHeight, std::int64_t multiplierStep,
                                 std::vector<double> refreshRates, std::string description, bool addSeparatorAfter)
    : aspectWidth(aspectWidth),
      aspectHeight(aspectHeight),
      multiplierStep(multiplierStep),
      refreshRates(std::move(refreshRates)),
      description(std::move(description)),
      addSeparatorAfter(addSeparatorAfter) {
    std::int64_t baseW = 0;
    std::int64_t baseH = 0;
    if (!multiplyFits(aspectWidth, multiplierStep, baseW) || !multiplyFits(aspectHeight, multiplierStep, baseH)) {
        baseW = baseH = 0;
    }
    minMultiplier = minimumMultiplier(baseW, baseH);
    maxMultiplier = maximumMultiplier(baseW, baseH);
}

bool DummyDefinition::isUsable() const {
    if (aspectWidth <= 0 || aspectHeight <= 0 || multiplierStep <= 0) return false;
    // A range that is empty, or zeroed by a non-positive or overflowing base, is refused before
    // any size is computed.
    if (minMultiplier <= 0 || minMultiplier > maxMultiplier) return false;
    constexpr std::int64_t kLimit = std::numeric_limits<std::uint32_t>::max();
    std::int64_t w = 0;
    std::int64_t h = 0;
    // Only the maximum mode is checked, since every smaller multiplier gives smaller sides; each
    // product is tested for 64-bit overflow before its 32-bit bound.
    if (!multiplyFits(aspectWidth, multiplierStep, w) || !multiplyFits(w, maxMultiplier, w)) return false;
    if (!multiplyFits(aspectHeight, multiplierStep, h) || !multiplyFits(h, maxMultiplier, h)) return false;
    return w <= kLimit && h <= kLimit;
}

const DummyDefinition& DummyDefinition::standard16x9() {
    static const DummyDefinition definition(16, 9, 20, {60}, "16:9 (HD/4K/5K/6K)", false);
    return definition;
}

const DummyDefinition& DummyDefinition::wide32x9() {
    static const DummyDefinition definition(32, 9, 20, {60}, "32:9 (D-HD/QHD)", false);
    return definition;
}

// 21.3:9 is stored as 64:27.
const DummyDefinition& DummyDefinition::ultraWide64x27() {
    // Multipliers 3 to 12 at step 10 give 1920x810 up to 7680x3240.
    static const DummyDefinition definition(64, 27, 10, {60}, "21.3:9 (UW-HD/4K/5K)", false);
    return definition;
}

const DummyDefinition& DummyDefinition::portrait9x16() {
    static const DummyDefinition definition(9, 16, 20, {60}, "9:16 (HD/4K/5K/6K - Portrait)", false);
    return definition;
}
