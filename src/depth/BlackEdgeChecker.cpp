/*
 * Samples one frame in kMeasureEvery while enabled, records its bottom-quarter black-row count in
 * a bounded history and a height-to-count map, and sets theMaxHeight_ to the most frequent height
 * once enough samples exist; reportedHeight shows that height only above threshold. Each public
 * method takes the one mutex, and clear takes none, running only under the lock of enable or
 * disable.
 */
#include "depth/BlackEdgeChecker.h"

#include <algorithm>
#include <string>

#include "services/QXLogger.h"

void BlackEdgeChecker::check(const cv::Mat& pixelBuffer) {
    std::lock_guard lock(mutex_);
    // Returning here also skips the counter increment, so the sampling phase stays where it was
    // while disabled.
    if (!isEnabled_) return;
    if (counter_ % kMeasureEvery == 0) {
        if (auto height = countBlackRows(pixelBuffer)) {
            heights_.push_back(*height);
            heightsMap_[*height] += 1;
            // Once the history passes capacity the oldest kDroppedWhenFull entries go: at 129
            // entries 64 are dropped, leaving 65, and the map is rebuilt from the remaining
            // history so its counts match it again.
            if (static_cast<std::int64_t>(heights_.size()) > capacity) {
                heights_.erase(heights_.begin(), heights_.begin() + kDroppedWhenFull);
                heightsMap_.clear();
                for (auto h : heights_) heightsMap_[h] += 1;
                std::vector<std::pair<std::int64_t, std::int64_t>> pairs(heightsMap_.begin(), heightsMap_.end());
                // stable_sort puts the most frequent heights first in the log and keeps ascending
                // height among equal counts.
                std::stable_sort(pairs.begin(), pairs.end(),
                                 [](const auto& a, const auto& b) { return a.second > b.second; });
                std::string text = "[";
                for (size_t i = 0; i < pairs.size(); ++i) {
                    if (i > 0) text += ", ";
                    text += "(" + std::to_string(pairs[i].first) + ", " + std::to_string(pairs[i].second) + ")";
                }
                text += "]";
                QXLogger::log(OSLogType::Debug, "Half reduced BlackEdgeChecker heights map is " + text);
            }
            // At least six measurements are needed; an empty map would give 0.
            if (heights_.size() > kMinimumMeasurements) theMaxHeight_ = mostFrequentHeight(heightsMap_).value_or(0);
        }
    }
    counter_ += 1;
    if (counter_ > kCounterLimit) counter_ = 0;
}

std::int64_t BlackEdgeChecker::reportedHeight() const {
    std::lock_guard lock(mutex_);
    return isEnabled_ && theMaxHeight_ > threshold ? theMaxHeight_ : 0;
}

void BlackEdgeChecker::enable() {
    std::lock_guard lock(mutex_);
    // Clearing only on a change keeps the history when enable is called while already enabled.
    if (!isEnabled_) clear();
    isEnabled_ = true;
}

void BlackEdgeChecker::disable() {
    std::lock_guard lock(mutex_);
    if (isEnabled_) clear();
    isEnabled_ = false;
}

void BlackEdgeChecker::clear() {
    heights_.clear();
    heightsMap_.clear();
    theMaxHeight_ = 0;
}

std::optional<std::int64_t> BlackEdgeChecker::countBlackRows(const cv::Mat& pixelBuffer) const {
    // Anything but 4-byte pixels would be read past its rows.
    if (pixelBuffer.empty() || pixelBuffer.data == nullptr || pixelBuffer.type() != CV_8UC4) return std::nullopt;
    const int height = pixelBuffer.rows;
    const int width = pixelBuffer.cols;
    // The bottom quarter, truncated: 1080 rows give 270, rows 810 to 1079. A row counts as black
    // when its brightest blue, green and red are each below blackPixelValue; alpha is ignored, and
    // the black rows need not be adjacent.
    const int n = static_cast<int>(height * kMeasuredShare);
    std::int64_t black = 0;
    for (int y = height - n; y < height; ++y) {
        const uchar* p = pixelBuffer.ptr<uchar>(y);
        uchar maxBlue = 0, maxGreen = 0, maxRed = 0;
        for (int x = 0; x < width; ++x) {
            maxBlue = std::max(maxBlue, p[4 * x]);
            maxGreen = std::max(maxGreen, p[4 * x + 1]);
            maxRed = std::max(maxRed, p[4 * x + 2]);
        }
        if (static_cast<float>(maxBlue) < blackPixelValue && static_cast<float>(maxGreen) < blackPixelValue &&
            static_cast<float>(maxRed) < blackPixelValue)
            ++black;
    }
    return black;
}

std::optional<std::int64_t> BlackEdgeChecker::mostFrequentHeight(const std::map<std::int64_t, std::int64_t>& heightsMap) {
    std::optional<std::pair<std::int64_t, std::int64_t>> kept;
    for (const auto& entry : heightsMap)
        if (!kept || entry.second > kept->second) kept = entry;
    if (!kept) return std::nullopt;
    return kept->first;
}

bool BlackEdgeChecker::isEnabled() const {
    std::lock_guard lock(mutex_);
    return isEnabled_;
}
std::int64_t BlackEdgeChecker::counter() const {
    std::lock_guard lock(mutex_);
    return counter_;
}
std::vector<std::int64_t> BlackEdgeChecker::heights() const {
    std::lock_guard lock(mutex_);
    return heights_;
}
std::map<std::int64_t, std::int64_t> BlackEdgeChecker::heightsMap() const {
    std::lock_guard lock(mutex_);
    return heightsMap_;
}
std::int64_t BlackEdgeChecker::theMaxHeight() const {
    std::lock_guard lock(mutex_);
    return theMaxHeight_;
}
