#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

// A colour with red, green, blue and alpha components in 0..1.
struct QXColor {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 0.0;
    std::array<double, 4> components() const { return {red, green, blue, alpha}; }
};

// Watches the first pixel of the captured frames (the top-left corner of the
// captured screen) and sets QXPreferences::isFullScreen when its colour
// differs from the one taken shortly after capture began. Called on the main
// queue once per captured frame; its state belongs to the runtime.
class QXFullscreenTools {
public:
    static constexpr std::int64_t kReferenceFrame = 100;
    static constexpr std::int64_t kCompareEvery = 30;
    static constexpr double kColorTolerance = 0.005;

    static void checkFullScreen(const cv::Mat& pixelBuffer);
    // The colour of the first pixel of an 8-bit BGRA buffer; nothing for an
    // empty buffer or another format.
    static std::optional<QXColor> firstPixelColor(const cv::Mat& pixelBuffer);
    // Red and green within the tolerance; a missing colour counts as zeros.
    static bool isSameColor(const std::optional<QXColor>& a, const std::optional<QXColor>& b);

    // No reference colour and a counter of 0: a new frame player starts here.
    static void reset();
    static std::int64_t frameCounter();
    static std::optional<QXColor> referenceColor();
};
