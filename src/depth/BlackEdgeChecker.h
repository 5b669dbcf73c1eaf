#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

// Finds the height of the black letterbox bars of a film on the captured
// screen: every tenth frame it counts the black rows of the bottom quarter,
// keeps a bounded history of those heights and reports the most frequent
// one. The frame player switches it off while the mouse moves (a pointer or a
// control bar spoils the measurement) and on again when the mouse rests.
// All operations are serialised on the checker, as on an actor.
class BlackEdgeChecker {
public:
    static constexpr std::int64_t kMeasureEvery = 10;
    static constexpr std::int64_t kCounterLimit = 108000;  // the counter runs modulo 108001
    static constexpr std::size_t kDroppedWhenFull = 64;
    static constexpr std::size_t kMinimumMeasurements = 5;  // more than this before reporting
    static constexpr double kMeasuredShare = 0.25;           // the bottom quarter

    BlackEdgeChecker() = default;

    // Updates the statistics with one captured frame (8-bit BGRA).
    void check(const cv::Mat& pixelBuffer);
    // theMaxHeight while enabled and above the threshold, else 0.
    std::int64_t reportedHeight() const;
    void enable();
    void disable();

    // The black rows among the bottom quarter's; nothing for a buffer that
    // cannot be read as 8-bit BGRA.
    std::optional<std::int64_t> countBlackRows(const cv::Mat& pixelBuffer) const;
    // The height with the largest count; the smaller height wins a tie.
    static std::optional<std::int64_t> mostFrequentHeight(const std::map<std::int64_t, std::int64_t>& heightsMap);

    bool isEnabled() const;
    std::int64_t counter() const;
    std::vector<std::int64_t> heights() const;
    std::map<std::int64_t, std::int64_t> heightsMap() const;
    std::int64_t theMaxHeight() const;

    const std::int64_t capacity = 128;
    const std::int64_t threshold = 20;
    const float blackPixelValue = 4.0f;

private:
    void clear();

    mutable std::mutex mutex_;
    bool isEnabled_ = true;
    std::int64_t counter_ = 0;
    std::vector<std::int64_t> heights_;
    std::map<std::int64_t, std::int64_t> heightsMap_;
    std::int64_t theMaxHeight_ = 0;
};
