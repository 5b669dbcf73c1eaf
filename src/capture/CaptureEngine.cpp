/*
 * Connects a platform capture stream to a consumer on the main queue. CaptureEngine makes the
 * stream and a CaptureEngineStreamOutput. The output receives sample buffers on the shared
 * sample-buffer queue, turns each one into a frame with makeFrame and yields it into a
 * CapturedFrameStream. That stream buffers frames under a mutex and drains them on the main queue,
 * one deliver task at a time, handing over the end at most once and only after every buffered
 * frame. endCapture and update act on the current stream asynchronously, and they keep the engine
 * alive through shared_from_this until their callbacks run.
 */
#include "capture/CaptureEngine.h"

#include "runtime/Runtime.h"
#include "services/QXLogger.h"

// The output and delegate of a capture stream: turns sample buffers into
// frames for the frame stream, and ends that stream when the capture stops
// with an error or when the output itself goes away.
class CaptureEngineStreamOutput final : public platform::CaptureStreamOutput, public platform::CaptureStreamDelegate {
public:
    CaptureEngineStreamOutput(std::shared_ptr<CapturedFrameStream> continuation, bool framesRead)
        : continuation(std::move(continuation)), framesRead_(framesRead) {}
    // Ends the frame stream normally when the output goes away. finish does nothing on a stream
    // that has already ended, so a stream that ended with an error keeps that error.
    ~CaptureEngineStreamOutput() override {
        if (continuation) {
            continuation->finish();
            continuation.reset();
        }
    }

    void didOutputSampleBuffer(const platform::CaptureSampleBuffer& sampleBuffer,
                               platform::CaptureOutputType type) override {
        if (!sampleBuffer.isValid) return;
        if (type != platform::CaptureOutputType::screen) return;  // audio is not captured
        // Buffers that are not complete screen frames give no frame and are skipped silently, so
        // gaps between frames are normal.
        auto frame = makeFrame(sampleBuffer);
        if (!frame) return;
        if (continuation) continuation->yield(std::move(*frame));
    }

    void didStopWithError(const platform::CaptureError& error) override {
        if (continuation) continuation->finish(error);
    }

    // Reported to the capture stream; false when the caller said the frames will not be read.
    bool readsPixels() const override { return framesRead_; }

    std::shared_ptr<CapturedFrameStream> continuation;

private:
    const bool framesRead_;
};

// ---- CapturedFrameStream

void CapturedFrameStream::forEach(FrameHandler onFrame, EndHandler onEnd) {
    {
        // Frames yielded before forEach stay in the buffer, because schedule does nothing until
        // onFrame_ is set here.
        std::lock_guard lock(mutex_);
        onFrame_ = std::move(onFrame);
        onEnd_ = std::move(onEnd);
    }
    schedule();
}

void CapturedFrameStream::yield(CapturedFrame frame) {
    {
        std::lock_guard lock(mutex_);
        // After finish, frames are dropped instead of buffered.
        if (ended_) return;
        buffer_.push_back(std::move(frame));
    }
    schedule();
}

void CapturedFrameStream::finish(std::optional<platform::CaptureError> error) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        // end_ becomes engaged even for a normal end with an empty error, which is how deliver
        // tells a finished stream from a running one.
        ended_ = true;
        end_ = std::move(error);
    }
    schedule();
}

void CapturedFrameStream::schedule() {
    {
        std::lock_guard lock(mutex_);
        // At most one deliver task is queued at a time. With no handler yet there is nobody to
        // deliver to, so no task is queued.
        if (scheduled_ || !onFrame_) return;
        scheduled_ = true;
    }
    // The task holds the stream alive until it has drained.
    rt::Runtime::current().main().async([self = shared_from_this()] { self->deliver(); });
}

void CapturedFrameStream::deliver() {
    for (;;) {
        std::optional<CapturedFrame> frame;
        // The outer optional says whether the end is handed over in this pass; the inner one holds
        // its error, if any.
        std::optional<std::optional<platform::CaptureError>> end;
        FrameHandler onFrame;
        EndHandler onEnd;
        {
            std::lock_guard lock(mutex_);
            if (!buffer_.empty()) {
                frame = std::move(buffer_.front());
                buffer_.pop_front();
                // The handler is copied so it can be called outside the lock, which lets a yield
                // from another thread append while a frame is being handled.
                onFrame = onFrame_;
            } else if (end_ && !delivered_) {
                delivered_ = true;
                end = std::move(end_);
                onEnd = std::move(onEnd_);
                // Clearing onFrame_ makes later schedule calls return early, so no task runs after
                // the end.
                onFrame_ = nullptr;
            } else {
                // Cleared under the same lock as the empty check, so a yield that pushes after
                // this point sees scheduled_ false and queues a new task.
                scheduled_ = false;
                return;
            }
        }
        // Called without the lock held, so a handler may call yield or finish without deadlocking
        // on the mutex.
        if (frame && onFrame) onFrame(*frame);
        if (end) {
            if (onEnd) onEnd(*end);
            std::lock_guard lock(mutex_);
            scheduled_ = false;
            return;
        }
    }
}

// ---- makeFrame

std::optional<CapturedFrame> makeFrame(const platform::CaptureSampleBuffer& sampleBuffer) {
    // Only the first attachment is read. A missing or empty list, or a first entry that is not a
    // dictionary, gives no frame.
    if (!sampleBuffer.sampleAttachments || sampleBuffer.sampleAttachments->empty()) return std::nullopt;
    const rt::Value::Dictionary* info = sampleBuffer.sampleAttachments->front().asDictionary();
    if (!info) return std::nullopt;
    auto entry = [&](const char* key) -> const rt::Value* {
        auto it = info->find(key);
        return it == info->end() ? nullptr : &it->second;
    };
    const rt::Value* status = entry(platform::kFrameInfoStatus);
    // Any other status, or a status that is not an integer, drops the buffer.
    if (!status || !status->asInt() ||
        *status->asInt() != static_cast<std::int64_t>(platform::CaptureFrameStatus::complete))
        return std::nullopt;
    // A frame always has a surface; buffers without one are dropped before the rectangle is
    // parsed.
    if (!sampleBuffer.imageBuffer || !sampleBuffer.imageBuffer->surface) return std::nullopt;

    const rt::Value* rectValue = entry(platform::kFrameInfoContentRect);
    const rt::Value::Dictionary* rect = rectValue ? rectValue->asDictionary() : nullptr;
    if (!rect) return std::nullopt;
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = rect->find(key);
        return it == rect->end() ? std::nullopt : it->second.asDouble();
    };
    auto x = number(platform::kRectX), y = number(platform::kRectY);
    auto width = number(platform::kRectWidth), height = number(platform::kRectHeight);
    // All four coordinates must be present; one missing rejects the frame rather than defaulting
    // to zero.
    if (!x || !y || !width || !height) return std::nullopt;

    // The scales are floating-point values; an entry of another type does not count.
    const rt::Value* contentScale = entry(platform::kFrameInfoContentScale);
    const rt::Value* scaleFactor = entry(platform::kFrameInfoScaleFactor);
    if (!contentScale || contentScale->type() != rt::Value::Type::Double) return std::nullopt;
    if (!scaleFactor || scaleFactor->type() != rt::Value::Type::Double) return std::nullopt;

    CapturedFrame frame;
    // The frame shares the sample buffer's surface and image buffer instead of copying pixels.
    frame.surface = sampleBuffer.imageBuffer->surface;
    frame.imageBuffer = sampleBuffer.imageBuffer;
    frame.contentRect = {*x, *y, *width, *height};
    frame.contentScale = *contentScale->asDouble();
    frame.scaleFactor = *scaleFactor->asDouble();
    return frame;
}

// ---- CaptureEngine

namespace {
// One queue for the sample buffers of every engine, living as long as the
// runtime: an engine may be released on that very queue, and must not take
// the queue's thread with it.
struct SampleBufferQueue {
    std::shared_ptr<rt::Queue> queue =
        rt::Runtime::current().makeSerialQueue(CaptureEngine::kVideoSampleBufferQueueLabel);
};
}  // namespace

// The reference stays valid only while the runtime keeps the shared queue.
CaptureEngine::CaptureEngine(std::shared_ptr<platform::CaptureService> captureService)
    : videoSampleBufferQueue(*rt::Runtime::current().shared<SampleBufferQueue>()->queue),
      captureService_(std::move(captureService)) {}

CaptureEngine::~CaptureEngine() = default;

std::shared_ptr<CapturedFrameStream> CaptureEngine::beginCapture(
    const platform::CaptureStreamConfiguration& configuration, const platform::CaptureContentFilter& filter,
    bool framesRead) {
    auto frames = std::make_shared<CapturedFrameStream>();
    auto output = std::make_shared<CaptureEngineStreamOutput>(frames, framesRead);
    // Replacing streamOutput and stream drops the engine's hold on any previous capture. An old
    // output finishes its frame stream when its last holder releases it.
    streamOutput = output;
    stream = captureService_->makeStream(filter, configuration, output);
    std::optional<platform::CaptureError> failure;
    if (!stream) {
        // With no stream, the failure reaches the caller through the returned frame stream, the
        // same way a start error does.
        failure = platform::CaptureError{-3801, "The capture service could not make a stream."};
    } else {
        failure = stream->addStreamOutput(output, platform::CaptureOutputType::screen, videoSampleBufferQueue);
    }
    if (failure) {
        // The returned stream is already finished, so the caller's forEach gets onEnd with this
        // error and no frames; stream may still hold a stream that never started.
        frames->finish(failure);
        QXLogger::log(OSLogType::Error, "Fail to start capture");
        return frames;
    }
    // Capture starts only once the output has been added.
    stream->startCapture();
    return frames;
}

void CaptureEngine::endCapture(std::function<void()> completion) {
    if (!stream) {
        stream.reset();
        streamOutput.reset();
        if (completion) rt::Runtime::current().main().async(std::move(completion));
        return;
    }
    // The raw pointer records which stream this stop belongs to.
    platform::CaptureStream* stopping = stream.get();
    stopping->stopCapture([self = shared_from_this(), stopping,
                           completion = std::move(completion)](std::optional<platform::CaptureError> error) {
        if (!error) {
            // A beginCapture during the stop may have installed a new stream, so only the stopped
            // one is released.
            if (self->stream.get() == stopping) self->stream.reset();
            self->streamOutput.reset();
        } else {
            // After a failed stop the stream is kept, but the output is still released, so its
            // frame stream can end.
            QXLogger::log(OSLogType::Error, "Fail to stop capture");
            self->streamOutput.reset();
        }
        if (completion) completion();
    });
}

void CaptureEngine::update(const platform::CaptureStreamConfiguration& configuration,
                           const platform::CaptureContentFilter& filter, std::function<void()> completion) {
    // With no stream there is nothing to change, but the completion still runs, on the main queue.
    if (!stream) {
        if (completion) rt::Runtime::current().main().async(std::move(completion));
        return;
    }
    stream->updateConfiguration(configuration, [self = shared_from_this(), filter,
                                                completion](std::optional<platform::CaptureError> error) {
        if (error) {
            QXLogger::log(OSLogType::Error, "Failed to update the stream session: " + error->localizedDescription);
            if (completion) completion();
            return;
        }
        // endCapture may have released the stream while the configuration was updating; in that
        // case the filter is not applied.
        if (!self->stream) {
            if (completion) completion();
            return;
        }
        // The filter is applied only after the configuration succeeds. Either error is logged, and
        // the completion runs once in every case.
        self->stream->updateContentFilter(filter, [completion](std::optional<platform::CaptureError> error) {
            if (error)
                QXLogger::log(OSLogType::Error, "Failed to update the stream session: " + error->localizedDescription);
            if (completion) completion();
        });
    });
}
