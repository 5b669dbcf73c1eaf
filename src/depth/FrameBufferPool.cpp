#include "depth/FrameBufferPool.h"

#include <mutex>

#include <opencv2/core/core_c.h>
#include <utility>
#include <vector>

namespace {

// Hands out buffers of the pool and takes them back when the last image using
// one is released. Made once and never destroyed: images may outlive any
// owner the pool could have.
class RecyclingAllocator final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag,
                           cv::UMatUsageFlags) const override {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data0 && step[i] != CV_AUTOSTEP) {
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= static_cast<size_t>(sizes[i]);
        }
        auto* data = data0 ? static_cast<uchar*>(data0) : take(total);
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = total;
        if (data0) u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        if (!(u->flags & cv::UMatData::USER_ALLOCATED)) give(u->origdata, u->size);
        u->origdata = nullptr;
        delete u;
    }

private:
    uchar* take(size_t size) const {
        {
            std::lock_guard lock(mutex_);
            for (auto it = spare_.begin(); it != spare_.end(); ++it) {
                if (it->second != size) continue;
                uchar* data = it->first;
                spare_.erase(it);
                return data;
            }
        }
        return static_cast<uchar*>(cv::fastMalloc(size));
    }

    void give(uchar* data, size_t size) const {
        if (!data) return;
        uchar* released = data;
        {
            std::lock_guard lock(mutex_);
            if (spare_.size() < kPooledBuffers) {
                spare_.emplace_back(data, size);
                return;
            }
            // Full: the oldest spare goes, as its size is the least likely
            // to come back.
            released = spare_.front().first;
            spare_.erase(spare_.begin());
            spare_.emplace_back(data, size);
        }
        cv::fastFree(released);
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::pair<uchar*, size_t>> spare_;
};

RecyclingAllocator& pool() {
    static auto* allocator = new RecyclingAllocator();
    return *allocator;
}

}  // namespace

cv::Mat makeFrameBuffer(const cv::Size& size, int type) {
    cv::Mat image;
    image.allocator = &pool();
    image.create(size, type);
    return image;
}
