#include "platform/CaptureService.h"

#include "runtime/Runtime.h"

namespace platform {

namespace {
struct StreamQueue {
    std::shared_ptr<rt::Queue> queue =
        rt::Runtime::current().makeSerialQueue("com.quorix.Stereovane.CaptureStream", rt::QoS::UserInteractive);
};
}  // namespace

rt::Queue& captureStreamQueue() { return *rt::Runtime::current().shared<StreamQueue>()->queue; }

rt::Value::Dictionary CaptureSampleBuffer::rectDictionary(const DisplayRect& rect) {
    return {{kRectX, rt::Value(rect.x)},
            {kRectY, rt::Value(rect.y)},
            {kRectWidth, rt::Value(rect.width)},
            {kRectHeight, rt::Value(rect.height)}};
}

std::shared_ptr<CaptureSurface> CaptureSurfacePool::acquire(int width, int height) {
    std::unique_ptr<CaptureSurface> surface;
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            surface = std::move(free_.back());
            free_.pop_back();
        } else if (made_ < capacity_) {
            surface = std::make_unique<CaptureSurface>();
            surface->surfaceID = static_cast<std::uint32_t>(++made_);
        } else {
            return nullptr;
        }
        ++inUse_;
    }
    // Re-made only when the stream's size changed; otherwise written in place.
    if (surface->pixels.cols != width || surface->pixels.rows != height || surface->pixels.type() != CV_8UC4)
        surface->pixels.create(height, width, CV_8UC4);
    std::weak_ptr<CaptureSurfacePool> pool = weak_from_this();
    return std::shared_ptr<CaptureSurface>(surface.release(), [pool](CaptureSurface* s) {
        if (auto owner = pool.lock()) {
            owner->release(s);
        } else {
            delete s;
        }
    });
}

void CaptureSurfacePool::release(CaptureSurface* surface) {
    std::lock_guard lock(mutex_);
    free_.emplace_back(surface);
    --inUse_;
}

int CaptureSurfacePool::inUse() const {
    std::lock_guard lock(mutex_);
    return inUse_;
}

}  // namespace platform
