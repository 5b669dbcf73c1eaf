#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/CapturedFrame.h"
#include "platform/CaptureService.h"
#include "runtime/Queue.h"

class CaptureEngineStreamOutput;

// The frames of one capture, in order, from the sample-buffer queue to the
// main queue. It ends once, normally or with an error; frames yielded after
// the end are dropped. Buffering is not bounded here: the capture pool
// bounds how many frames can exist at once.
class CapturedFrameStream : public std::enable_shared_from_this<CapturedFrameStream> {
public:
    using FrameHandler = std::function<void(const CapturedFrame&)>;
    using EndHandler = std::function<void(std::optional<platform::CaptureError>)>;

    // The consumer, on the main queue: every frame in order, then the end.
    void forEach(FrameHandler onFrame, EndHandler onEnd);

    // The continuation, from any thread.
    void yield(CapturedFrame frame);
    void finish(std::optional<platform::CaptureError> error = std::nullopt);

private:
    void schedule();
    void deliver();

    std::mutex mutex_;
    std::deque<CapturedFrame> buffer_;
    std::optional<std::optional<platform::CaptureError>> end_;
    bool ended_ = false;  // no more yields accepted
    bool delivered_ = false;
    bool scheduled_ = false;
    FrameHandler onFrame_;
    EndHandler onEnd_;
};

// Owns the capture stream of a screen recorder, the serial queue that
// receives its sample buffers and the output that turns them into frames.
class CaptureEngine : public std::enable_shared_from_this<CaptureEngine> {
public:
    // Made with std::make_shared: a stop or an update in progress keeps it alive.
    explicit CaptureEngine(std::shared_ptr<platform::CaptureService> captureService);
    ~CaptureEngine();

    // Starts a stream with the configuration and filter; its frames, or the
    // error that kept it from starting, come through the returned stream.
    // When nobody will read the frames (a warm-up), the stream captures no
    // pixels and the returned stream only ends.
    std::shared_ptr<CapturedFrameStream> beginCapture(const platform::CaptureStreamConfiguration& configuration,
                                                      const platform::CaptureContentFilter& filter,
                                                      bool framesRead = true);
    // Stops the stream; the completion runs on the main queue.
    void endCapture(std::function<void()> completion = {});
    // Applies a new configuration and filter to a running stream.
    void update(const platform::CaptureStreamConfiguration& configuration, const platform::CaptureContentFilter& filter,
                std::function<void()> completion = {});

    std::unique_ptr<platform::CaptureStream> stream;
    rt::Queue& videoSampleBufferQueue;  // one for all engines, the runtime's
    std::shared_ptr<CaptureEngineStreamOutput> streamOutput;

    static constexpr const char* kVideoSampleBufferQueueLabel = "com.quorix.Stereovane.VideoSampleBufferQueue";

private:
    std::shared_ptr<platform::CaptureService> captureService_;
};

// A frame of a sample buffer, or nothing when the buffer is not a complete
// frame with pixels on a surface and its content rectangle and scales.
std::optional<CapturedFrame> makeFrame(const platform::CaptureSampleBuffer& sampleBuffer);
