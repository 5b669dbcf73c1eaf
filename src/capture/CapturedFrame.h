#pragma once

#include <memory>

#include "platform/CaptureService.h"

// One captured frame, from the capture engine to the frame player. It refers
// to the capture pool's surface without copying; while a frame lives, its
// surface stays out of the pool.
struct CapturedFrame {
    std::shared_ptr<platform::CaptureSurface> surface;
    platform::PixelBufferRef imageBuffer;
    platform::DisplayRect contentRect;
    double contentScale = 0;
    double scaleFactor = 0;
};
