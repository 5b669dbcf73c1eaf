/*
 * Converts a half-float depth buffer to 32-bit floats, equalises its histogram into a second float
 * buffer, and converts the result back to half floats in one function-local buffer that later
 * calls reuse. The returned Mat header shares that buffer's memory, so the next equalisation
 * overwrites what an earlier caller holds. histogramLock is held for the whole run and is what
 * guards the shared buffer. cropRows works out which rows survive an inset, and cropPixelBuffer
 * copies those rows into a buffer from makeFrameBuffer.
 */
#include "depth/PixelBufferOperations.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "depth/FrameBufferPool.h"
#include "services/QXLogger.h"

namespace {

// Written only under histogramLock.
cv::Mat& equalizedDepthBuffer() {
    // Lives for the whole process; it is reallocated only when a source of another size arrives.
    static cv::Mat buffer;
    return buffer;
}

void logError(const std::string& message) { AILogger::log(OSLogType::Error, message); }

// Two passes over finite values: the first counts them into bins, the second replaces each with
// its bin's cumulative share. destination must already be CV_32FC1 and the same size as source.
void equalize(const cv::Mat& source, cv::Mat& destination) {
    const float range = kEqualizationMaximum - kEqualizationMinimum;
    auto bin = [&](float value) {
        const float clamped = std::clamp(value, kEqualizationMinimum, kEqualizationMaximum);
        // Values outside 0.1..1.0 are clamped into the end bins first, e.g. 0.55 gives (0.45 /
        // 0.9) x 256 = 128; 1.0 gives 256, which is capped to bin 255.
        const int index = static_cast<int>((clamped - kEqualizationMinimum) / range * kEqualizationEntries);
        return std::min(index, kEqualizationEntries - 1);
    };
    std::vector<double> histogram(kEqualizationEntries, 0.0);
    double counted = 0.0;
    for (int y = 0; y < source.rows; ++y) {
        const float* row = source.ptr<float>(y);
        for (int x = 0; x < source.cols; ++x) {
            if (!std::isfinite(row[x])) continue;
            histogram[bin(row[x])] += 1.0;
            counted += 1.0;
        }
    }
    // With no finite values counted, every entry keeps 0.1, but no pixel then reads the table.
    std::vector<float> mapping(kEqualizationEntries, kEqualizationMinimum);
    double cumulative = 0.0;
    for (int i = 0; i < kEqualizationEntries; ++i) {
        cumulative += histogram[i];
        // If half of the counted values sit in bin i or below, mapping[i] = 0.1 + 0.9 x 0.5 =
        // 0.55.
        if (counted > 0.0) mapping[i] = kEqualizationMinimum + range * static_cast<float>(cumulative / counted);
    }
    for (int y = 0; y < source.rows; ++y) {
        const float* in = source.ptr<float>(y);
        float* out = destination.ptr<float>(y);
        // Non-finite values (NaN, infinities) are copied through unchanged; finite values outside
        // the range are remapped through their clamped bin.
        for (int x = 0; x < source.cols; ++x) out[x] = std::isfinite(in[x]) ? mapping[bin(in[x])] : in[x];
    }
}

}  // namespace

// A function-local static, built on first call, so every caller locks the same mutex.
std::mutex& histogramLock() {
    static std::mutex lock;
    return lock;
}

std::optional<cv::Mat> equalizeHistogram(const cv::Mat& pixelBuffer) {
    // The lock also covers the final write into the shared buffer, which is why it is taken before
    // any check.
    std::lock_guard lock(histogramLock());
    // A default-constructed empty Mat reports type CV_8UC1 in OpenCV, so an empty input is
    // rejected here with the format message.
    if (pixelBuffer.type() != CV_16FC1) {
        logError("PixelBuffer 格式必须为 kCVPixelFormatType_OneComponent16Half");
        return std::nullopt;
    }
    if (pixelBuffer.empty() || pixelBuffer.data == nullptr) {
        logError("无法获取 PixelBuffer 的基地址");
        return std::nullopt;
    }
    cv::Mat first;
    try {
        first.create(pixelBuffer.size(), CV_32FC1);
    } catch (const std::exception&) {
        logError("无法分配中间缓冲区内存");
        return std::nullopt;
    }
    try {
        pixelBuffer.convertTo(first, CV_32F);
    } catch (const cv::Exception& error) {
        logError("Float16 转换为 Float32 失败，错误码：" + std::to_string(error.code));
        return std::nullopt;
    }
    cv::Mat second;
    try {
        second.create(pixelBuffer.size(), CV_32FC1);
    } catch (const std::exception&) {
        logError("无法分配目标缓冲区内存");
        return std::nullopt;
    }
    equalize(first, second);

    cv::Mat& buffer = equalizedDepthBuffer();
    // Only this function creates the buffer, always as CV_16FC1, so checking the size is enough to
    // know it can be reused.
    if (buffer.empty() || buffer.size() != pixelBuffer.size()) {
        try {
            buffer.create(pixelBuffer.size(), CV_16FC1);
        } catch (const std::exception&) {
            // Leaves the buffer empty so the check below reports the failure instead of keeping a
            // half-made buffer.
            buffer.release();
        }
        if (buffer.empty()) {
            logError("无法创建目标 PixelBuffer");
            return std::nullopt;
        }
    }
    try {
        // Same size and type: convertTo writes into the buffer's own memory.
        second.convertTo(buffer, CV_16F);
    } catch (const cv::Exception& error) {
        logError("Float32 转换为 Float16 失败，错误码：" + std::to_string(error.code));
        return std::nullopt;
    }
    // Returns a header onto the shared buffer, not a copy.
    return buffer;
}

// Top rows are taken before bottom rows. Height 100, inset 10, extraTop 5 gives top 15 and bottom
// 10, so rows 15..90. Height 100, inset 60 gives top 60 and bottom min(60, 40) = 40, so no rows
// are left and the result is nothing.
std::optional<cv::Range> cropRows(std::int64_t height, std::int64_t inset, std::int64_t extraTop) {
    if (height <= 0) return std::nullopt;
    const std::int64_t bottom0 = std::clamp<std::int64_t>(inset, 0, height);
    const std::int64_t extra = std::clamp<std::int64_t>(extraTop, 0, height);
    const std::int64_t top = std::min(height, bottom0 + extra);
    // The bottom crop shrinks to whatever the top crop left over, so top + bottom never exceeds
    // the height.
    const std::int64_t bottom = std::min(bottom0, height - top);
    const std::int64_t rows = height - top - bottom;
    if (rows <= 0) return std::nullopt;
    return cv::Range(static_cast<int>(top), static_cast<int>(top + rows));
}

std::optional<cv::Mat> cropPixelBuffer(const cv::Mat& pixelBuffer, std::int64_t inset, std::int64_t extraTop) {
    if (pixelBuffer.empty() || pixelBuffer.data == nullptr) return std::nullopt;
    const auto rows = cropRows(pixelBuffer.rows, inset, extraTop);
    if (!rows) return std::nullopt;
    try {
        // rows->size() is end minus start, so the copy has exactly the kept rows and the source's
        // type.
        cv::Mat copy = makeFrameBuffer(cv::Size(pixelBuffer.cols, rows->size()), pixelBuffer.type());
        pixelBuffer.rowRange(*rows).copyTo(copy);
        return copy;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
