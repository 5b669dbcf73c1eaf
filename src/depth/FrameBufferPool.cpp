#include "depth/FrameBufferPool.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <opencv2/core/core_c.h>

namespace {

std::size_t pageSize() {
    static const std::size_t size = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}

// A block's size as the system maps it: whole pages.
std::size_t blockBytes(std::size_t bytes) {
    const std::size_t page = pageSize();
    return (bytes + page - 1) / page * page;
}

using Blocks = std::vector<std::pair<void*, std::size_t>>;

void unmapAll(const Blocks& blocks) {
    for (const auto& [block, bytes] : blocks) munmap(block, bytes);
}

}  // namespace

// Lends the pool's blocks to images and takes them back when the last image
// using one is released, on whatever thread that happens.
class FrameBufferPool::Allocator final : public cv::MatAllocator {
public:
    explicit Allocator(FrameBufferPool& pool) : pool_(pool) {}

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
        uchar* data = static_cast<uchar*>(data0);
        if (!data) data = total >= kFrameBlockBytes ? static_cast<uchar*>(pool_.take(total))
                                                    : static_cast<uchar*>(cv::fastMalloc(total));
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = data;
        u->size = total;
        if (data0) u->flags |= cv::UMatData::USER_ALLOCATED;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        if (!(u->flags & cv::UMatData::USER_ALLOCATED) && u->origdata) {
            if (u->size >= kFrameBlockBytes) {
                pool_.give(u->origdata, u->size);
            } else {
                cv::fastFree(u->origdata);
            }
        }
        u->origdata = nullptr;
        delete u;
    }

private:
    FrameBufferPool& pool_;
};

FrameBufferPool::FrameBufferPool() : allocator_(new Allocator(*this)) {}

FrameBufferPool::~FrameBufferPool() {
    unmapAll(spares_);
    delete allocator_;
}

FrameBufferPool& FrameBufferPool::shared() {
    static auto* pool = new FrameBufferPool();
    return *pool;
}

cv::MatAllocator* FrameBufferPool::allocator() { return allocator_; }

void FrameBufferPool::installAsDefault() { cv::Mat::setDefaultAllocator(shared().allocator()); }

void* FrameBufferPool::take(std::size_t size) {
    const std::size_t bytes = blockBytes(size);
    {
        std::lock_guard lock(mutex_);
        auto& sizeClass = statistics_.sizes[bytes];
        ++sizeClass.inUse;
        statistics_.inUseBytes += bytes;
        // The most recently given back block of the size: its pages are the
        // likeliest still to be in the caches.
        for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
            if (it->second != bytes) continue;
            void* block = it->first;
            spares_.erase(std::next(it).base());
            --sizeClass.spare;
            statistics_.spareBytes -= bytes;
            return block;
        }
        ++statistics_.mapped;
    }
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        {
            std::lock_guard lock(mutex_);
            auto& sizeClass = statistics_.sizes[bytes];
            --sizeClass.inUse;
            statistics_.inUseBytes -= bytes;
            --statistics_.mapped;
        }
        CV_Error_(cv::Error::StsNoMem, ("Failed to map a frame buffer of %zu bytes", bytes));
    }
    return block;
}

void FrameBufferPool::give(void* block, std::size_t size) {
    const std::size_t bytes = blockBytes(size);
    Blocks unmap;
    {
        std::lock_guard lock(mutex_);
        auto& sizeClass = statistics_.sizes[bytes];
        --sizeClass.inUse;
        statistics_.inUseBytes -= bytes;
        ++sizeClass.spare;
        statistics_.spareBytes += bytes;
        spares_.emplace_back(block, bytes);
        trimLocked(unmap);
    }
    unmapAll(unmap);
}

void FrameBufferPool::trimLocked(Blocks& out) {
    // The oldest spares go first: their size is the least likely to come back.
    auto it = spares_.begin();
    while (statistics_.spareBytes > statistics_.budgetBytes && it != spares_.end()) {
        auto& sizeClass = statistics_.sizes[it->second];
        --sizeClass.spare;
        statistics_.spareBytes -= it->second;
        ++statistics_.unmapped;
        out.push_back(*it);
        ++it;
    }
    spares_.erase(spares_.begin(), it);
    for (auto s = statistics_.sizes.begin(); s != statistics_.sizes.end();) {
        s = s->second.inUse == 0 && s->second.spare == 0 ? statistics_.sizes.erase(s) : std::next(s);
    }
}

void FrameBufferPool::sizeForFrame(const cv::Size& size) {
    const std::size_t frame = blockBytes(static_cast<std::size_t>(std::max(size.width, 0)) *
                                         static_cast<std::size_t>(std::max(size.height, 0)) * 4);
    Blocks unmap;
    {
        std::lock_guard lock(mutex_);
        const std::size_t budget = frame * kSpareFrames;
        if (budget == statistics_.budgetBytes) return;
        statistics_.budgetBytes = budget;
        trimLocked(unmap);
    }
    unmapAll(unmap);
}

void FrameBufferPool::releaseSpares() {
    Blocks unmap;
    {
        std::lock_guard lock(mutex_);
        statistics_.budgetBytes = 0;
        trimLocked(unmap);
    }
    unmapAll(unmap);
}

FrameBufferPool::Statistics FrameBufferPool::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

cv::Mat makeFrameBuffer(const cv::Size& size, int type) {
    cv::Mat image;
    image.allocator = FrameBufferPool::shared().allocator();
    image.create(size, type);
    return image;
}
