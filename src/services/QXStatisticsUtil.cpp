/*
 * Collects a bounded series of doubles and logs its summary through QXLogger. append() trims the
 * series by half when it reaches capacity. logStatistics() runs the file's helpers over it: mean,
 * median, sample standard deviation and three interpolated percentiles. The sorting helpers take
 * copies, so summarising never reorders the stored values.
 */
#include "services/QXStatisticsUtil.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <optional>

#include "services/NumberFormat.h"
#include "services/QXLogger.h"

namespace {

std::optional<double> average(const std::vector<double>& v) {
    if (v.empty()) return std::nullopt;
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Takes the vector by value, so sorting leaves the caller's order alone. For example, [3,1,2]
// gives 2 and [4,1,3,2] gives (2+3)/2 = 2.5.
std::optional<double> median(std::vector<double> v) {
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::optional<double> standardDeviationSample(const std::vector<double>& v) {
    // Divides by n-1, so at least two values are needed; fewer give none.
    if (v.size() < 2) return std::nullopt;
    const double mean = *average(v);
    double sum = 0;
    for (double x : v) sum += (x - mean) * (x - mean);
    return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

// The percentile between closest ranks with linear interpolation over
// positions 0 … n-1 (the spreadsheet's inclusive percentile).
std::optional<double> percentile(std::vector<double> v, double p) {
    // A p outside 0…1 gives none.
    if (v.empty() || p < 0 || p > 1) return std::nullopt;
    std::sort(v.begin(), v.end());
    const double h = (static_cast<double>(v.size()) - 1) * p;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    // hi is clamped to the last index for p = 1. Worked example: for 10,20,30,40,50 and p = 0.9, h
    // = 3.6, so the result is 40 + 0.6·(50−40) = 46.
    const auto hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (h - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

}  // namespace

void QXStatisticsUtil::append(double value) {
    values_.push_back(value);
    // A capacity of zero or less disables trimming, so the series then grows without bound.
    if (capacity > 0 && static_cast<long>(values_.size()) >= capacity) {
        // Keeps the indices from capacity/2 up to capacity. With capacity 1024, the 1024th value
        // triggers a trim to the newest 512; with capacity 5, three values remain.
        values_ = std::vector<double>(values_.begin() + capacity / 2, values_.begin() + capacity);
    }
}

void QXStatisticsUtil::logStatistics() const {
    auto line = [&](const std::string& text) { QXLogger::log(OSLogType::Info, name + " statistic - " + text); };
    // A statistic that cannot be computed, such as any statistic on an empty series, is logged as
    // 0.
    auto num = [](std::optional<double> v) { return formatDouble(v.value_or(0.0)); };
    line("Start logging " + name + " statistic, values count is " + std::to_string(values_.size()) + " ");
    line("Average value: " + num(average(values_)));
    line("Median value: " + num(median(values_)));
    line("Stdev value: " + num(standardDeviationSample(values_)));
    for (double p : {0.9, 0.95, 0.99}) line(formatDouble(p) + " Percentile value: " + num(percentile(values_, p)));
}
