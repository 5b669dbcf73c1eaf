#pragma once

#include <opencv2/core.hpp>

// Frame-sized images (the two eyes, the full-size depth, a cropped or reduced
// frame) are made for every frame and dropped a frame or two later. Memory
// that large comes fresh from the system each time, and touching fresh pages
// costs more than the conversion itself; so such images take their memory
// from a small pool that keeps the buffers of dropped images for the next
// frames. At most kPooledBuffers spare buffers are kept.
inline constexpr std::size_t kPooledBuffers = 8;

// A new image of that size and type whose memory comes from the pool.
cv::Mat makeFrameBuffer(const cv::Size& size, int type);
