#pragma once

#include "platform/wayland/Backend.h"

#include <cstdint>

#include <opencv2/core.hpp>

namespace platform {

// The byte orders of the PipeWire video formats a screen cast is accepted
// in (four bytes a pixel); an x byte is undefined.
enum class PipeWirePixelLayout { BGRx, BGRA, RGBx, RGBA };

// Writes a PipeWire frame into a capture surface (CV_8UC4 blue, green, red,
// alpha; opaque), scaling when the sizes differ. Same-size frames in the
// surface's own byte order are copied once, as one block when the rows are
// packed; the others are converted in the same single pass.
void convertPipeWireFrame(const std::uint8_t* data, int width, int height, int stride, PipeWirePixelLayout layout,
                          cv::Mat& target);

}  // namespace platform
