#pragma once

#include <cstddef>
#include <map>
#include <mutex>

#include <opencv2/core.hpp>

// Frame-sized images (the two eyes, the full-size depth, a cropped or reduced
// frame, the network's blobs) are made for every frame on one worker thread
// and dropped a frame or two later on another. Taken from malloc, each thread
// would fill an arena of its own with freed frames that stay mapped; and
// memory fresh from the system costs page faults on every frame. So their
// memory comes from one pool, mapped from the system directly: a dropped
// frame's block waits as a spare for the next frame of its size, whatever
// thread drops it, and the spares are bounded by a budget sized from the
// frames being converted. When conversion stops the spares go back to the
// system. Blocks below kFrameBlockBytes stay with malloc. Thread-safe.
class FrameBufferPool {
public:
    // Blocks at least this large are frames; smaller ones are malloc's.
    static constexpr std::size_t kFrameBlockBytes = 256 * 1024;
    // Spares kept, in converted frames' worth of bytes. A conversion's
    // blocks (the frame reduced to its eye's size, its depth, the two eyes)
    // weigh four frames, and up to three frames are converted or wait for
    // the display at once; in a steady conversion up to eight frames' worth
    // of them wait between two uses. With less, frames map fresh blocks
    // (with half as many spares, four blocks a frame) and the page faults
    // cost more than the whole conversion.
    static constexpr std::size_t kSpareFrames = 8;

    struct SizeClass {
        std::size_t inUse = 0;   // blocks lent out
        std::size_t spare = 0;   // blocks kept for the next frames
    };
    struct Statistics {
        std::size_t inUseBytes = 0;
        std::size_t spareBytes = 0;
        std::size_t budgetBytes = 0;
        std::size_t mapped = 0;     // blocks taken from the system so far
        std::size_t unmapped = 0;   // blocks given back to it so far
        std::map<std::size_t, SizeClass> sizes;  // by block size in bytes
    };

    FrameBufferPool();
    ~FrameBufferPool();
    FrameBufferPool(const FrameBufferPool&) = delete;
    FrameBufferPool& operator=(const FrameBufferPool&) = delete;

    // The program's pool. Made once and never destroyed: images may outlive
    // any owner the pool could have.
    static FrameBufferPool& shared();

    // The allocator that lends this pool's memory to OpenCV's images.
    cv::MatAllocator* allocator();
    // Every OpenCV image made from now on, anywhere in the program, takes its
    // memory from the shared pool when it is frame-sized.
    static void installAsDefault();

    // Frames of this size are being converted: spares up to kSpareFrames of
    // them are kept from now on. Cheap when the size has not changed.
    void sizeForFrame(const cv::Size& size);
    // Conversion has stopped: no spares are kept any more, and those kept so
    // far go back to the system now.
    void releaseSpares();

    Statistics statistics() const;

private:
    class Allocator;
    friend class Allocator;

    void* take(std::size_t bytes);
    void give(void* block, std::size_t bytes);
    // Unmaps spares until they fit the budget; called with the lock held,
    // the blocks to unmap are returned for after the lock is released.
    void trimLocked(std::vector<std::pair<void*, std::size_t>>& out);

    Allocator* allocator_;
    mutable std::mutex mutex_;
    // Spares in the order they were given back, the oldest first.
    std::vector<std::pair<void*, std::size_t>> spares_;
    Statistics statistics_;
};

// A new image of that size and type whose memory comes from the shared pool.
cv::Mat makeFrameBuffer(const cv::Size& size, int type);
