/*
 * Decides whether the capture is full screen by watching the first pixel's colour over frames.
 * checkFullScreen counts frames in a per-runtime state. At kReferenceFrame it takes a reference
 * colour. After that, every kCompareEvery frames it compares the current colour with the reference
 * and sets isFullScreen. reset clears the counter and the reference so the cycle starts again.
 */
#include "depth/QXFullscreenTools.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "runtime/Runtime.h"
#include "services/NumberFormat.h"
#include "services/QXLogger.h"
#include "services/QXPreferences.h"

namespace {

struct FullscreenState {
    std::int64_t frameCounter = 0;
    std::optional<QXColor> referenceColor;
};

// One FullscreenState per runtime, shared by every call made in that runtime.
FullscreenState& state() { return *rt::Runtime::current().shared<FullscreenState>(); }

std::string describe(const std::array<double, 4>& components) {
    std::string text = "[";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) text += ", ";
        text += formatDouble(components[i]);
    }
    return text + "]";
}

}  // namespace

void QXFullscreenTools::checkFullScreen(const cv::Mat& pixelBuffer) {
    FullscreenState& s = state();
    // Saturating increment: the counter stops at the int64 maximum instead of overflowing.
    if (s.frameCounter < std::numeric_limits<std::int64_t>::max()) s.frameCounter += 1;
    if (s.frameCounter >= kReferenceFrame) {
        s.frameCounter = 0;
        // Once a reference exists the counter is reset every kCompareEvery frames, so this branch
        // only returns early. If reading the first pixel fails, the reference stays empty and the
        // next attempt comes kReferenceFrame frames later.
        if (s.referenceColor) return;
        s.referenceColor = firstPixelColor(pixelBuffer);
    }
    // The counter was just zeroed when the reference was taken, so the first comparison comes 30
    // frames later (frame 130), then every 30 frames. A failed read below still restarts the
    // count.
    if (s.referenceColor && s.frameCounter >= kCompareEvery) {
        s.frameCounter = 0;
        auto current = firstPixelColor(pixelBuffer);
        if (!current) return;
        QXPreferences::shared()->isFullScreen = !isSameColor(s.referenceColor, current);
    }
}

std::optional<QXColor> QXFullscreenTools::firstPixelColor(const cv::Mat& pixelBuffer) {
    if (pixelBuffer.empty() || pixelBuffer.data == nullptr) return std::nullopt;
    if (pixelBuffer.type() != CV_8UC4) {
        // Written to standard output rather than to QXLogger.
        std::printf("不支持的像素格式\n");
        std::fflush(stdout);
        return std::nullopt;
    }
    const uchar* pixel = pixelBuffer.ptr<uchar>(0);
    // The buffer stores blue, green, red, alpha; the components are reordered into QXColor's red,
    // green, blue, alpha.
    return QXColor{pixel[2] / 255.0, pixel[1] / 255.0, pixel[0] / 255.0, pixel[3] / 255.0};
}

bool QXFullscreenTools::isSameColor(const std::optional<QXColor>& a, const std::optional<QXColor>& b) {
    const auto first = a ? a->components() : std::array<double, 4>{};
    const auto second = b ? b->components() : std::array<double, 4>{};
    QXLogger::log(OSLogType::Info, describe(first) + " " + describe(second));
    // Blue and alpha are ignored. A 0.005 tolerance accepts a difference of one 8-bit step (1/255
    // ≈ 0.0039) but not two steps (≈ 0.0078).
    return std::fabs(first[0] - second[0]) < kColorTolerance && std::fabs(first[1] - second[1]) < kColorTolerance;
}

void QXFullscreenTools::reset() {
    FullscreenState& s = state();
    s.frameCounter = 0;
    s.referenceColor.reset();
}

std::int64_t QXFullscreenTools::frameCounter() { return state().frameCounter; }
std::optional<QXColor> QXFullscreenTools::referenceColor() { return state().referenceColor; }
