// PipeWire's screen formats into the capture engine's surfaces: byte order,
// padded rows, an undefined x byte made opaque, and scaling.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/wayland/PipeWireFrames.h"

namespace {

using platform::PipeWirePixelLayout;

// A 3x2 frame whose pixels are (r, g, b) = (10x+1, 20y+2, 30) in the layout,
// rows padded to 16 bytes, x bytes 0.
std::vector<std::uint8_t> frame(PipeWirePixelLayout layout, int stride) {
    std::vector<std::uint8_t> bytes(std::size_t(stride) * 2, 0xEE);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            std::uint8_t* p = &bytes[std::size_t(y * stride + x * 4)];
            const std::uint8_t r = std::uint8_t(10 * x + 1), g = std::uint8_t(20 * y + 2), b = 30;
            const bool rgb = layout == PipeWirePixelLayout::RGBx || layout == PipeWirePixelLayout::RGBA;
            const bool alpha = layout == PipeWirePixelLayout::BGRA || layout == PipeWirePixelLayout::RGBA;
            p[0] = rgb ? r : b;
            p[1] = g;
            p[2] = rgb ? b : r;
            p[3] = alpha ? 200 : 0;
        }
    }
    return bytes;
}

TEST(PipeWireFrames, EveryLayoutBecomesOpaqueOrKeptBlueGreenRedAlpha) {
    struct Case {
        PipeWirePixelLayout layout;
        std::uint8_t alpha;
    };
    for (const Case c : {Case{PipeWirePixelLayout::BGRx, 255}, Case{PipeWirePixelLayout::BGRA, 200},
                         Case{PipeWirePixelLayout::RGBx, 255}, Case{PipeWirePixelLayout::RGBA, 200}}) {
        SCOPED_TRACE(int(c.layout));
        for (int stride : {12, 16}) {
            const auto bytes = frame(c.layout, stride);
            cv::Mat target(2, 3, CV_8UC4, cv::Scalar(7, 7, 7, 7));
            const std::uint8_t* before = target.data;
            platform::convertPipeWireFrame(bytes.data(), 3, 2, stride, c.layout, target);
            EXPECT_EQ(target.data, before);  // written in place: the pool's surface
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x) {
                    const auto px = target.at<cv::Vec4b>(y, x);
                    EXPECT_EQ(px, cv::Vec4b(30, std::uint8_t(20 * y + 2), std::uint8_t(10 * x + 1), c.alpha))
                        << "x " << x << " y " << y << " stride " << stride;
                }
            }
        }
    }
}

TEST(PipeWireFrames, AFrameOfAnotherSizeIsScaledIntoTheSurface) {
    // A flat colour scales to itself; the x byte still becomes opaque.
    std::vector<std::uint8_t> bytes(4 * 4 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = 1;  // red in RGBx
        bytes[i + 1] = 2;
        bytes[i + 2] = 3;
        bytes[i + 3] = 0;
    }
    cv::Mat target(2, 2, CV_8UC4);
    platform::convertPipeWireFrame(bytes.data(), 4, 4, 16, PipeWirePixelLayout::RGBx, target);
    ASSERT_EQ(target.size(), cv::Size(2, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(target.at<cv::Vec4b>(y, x), cv::Vec4b(3, 2, 1, 255));
}

}  // namespace
