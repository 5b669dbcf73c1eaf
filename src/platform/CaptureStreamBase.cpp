#include "platform/CaptureStreamBase.h"

#include <algorithm>

namespace platform {

cv::Size captureFrameSize(const CaptureContentFilter& filter, const CaptureStreamConfiguration& configuration) {
    const int width = configuration.width > 0 ? int(configuration.width) : int(filter.display.width);
    const int height = configuration.height > 0 ? int(configuration.height) : int(filter.display.height);
    return {std::max(width, 1), std::max(height, 1)};
}

rt::Value::Array captureFrameAttachments(CaptureFrameStatus status, const CaptureContentFilter& filter, cv::Size size) {
    const double displayWidth = std::max<double>(filter.display.width, 1);
    rt::Value::Dictionary info{
        {kFrameInfoStatus, rt::Value(static_cast<std::int64_t>(status))},
        {kFrameInfoContentRect,
         rt::Value(CaptureSampleBuffer::rectDictionary(
             {0, 0, double(filter.display.width), double(filter.display.height)}))},
        {kFrameInfoContentScale, rt::Value(1.0)},
        {kFrameInfoScaleFactor, rt::Value(double(size.width) / displayWidth)}};
    return rt::Value::Array{rt::Value(std::move(info))};
}

namespace {

std::optional<CaptureError> ask(const std::function<std::optional<CaptureError>()>& hook) {
    return hook ? hook() : std::nullopt;
}

}  // namespace

struct CaptureStreamBase::Core {
    struct Output {
        std::weak_ptr<CaptureStreamOutput> output;
        CaptureOutputType type;
        rt::Queue* queue;
    };

    CaptureStreamBackend backend;
    rt::Queue* queue = nullptr;  // the frame timer's; the runtime's own
    std::shared_ptr<CaptureSurfacePool> pool;
    std::weak_ptr<CaptureStreamDelegate> delegate;

    mutable std::mutex mutex;
    std::shared_ptr<rt::Timer> timer;
    CaptureContentFilter filter;
    CaptureStreamConfiguration configuration;
    std::vector<Output> outputs;
    std::optional<CaptureError> pendingStop;
    bool running = false;
    std::uint64_t frameIndex = 0;
    int heldBack = 0;
    int delivered = 0;

    void stopTimer() {
        std::shared_ptr<rt::Timer> t;
        {
            std::lock_guard lock(mutex);
            running = false;
            t = std::move(timer);
        }
        if (t) t->invalidate();
    }

    void tick();
};

void CaptureStreamBase::Core::tick() {
    CaptureContentFilter currentFilter;
    CaptureStreamConfiguration currentConfiguration;
    std::vector<Output> currentOutputs;
    std::optional<CaptureError> stop;
    std::uint64_t index = 0;
    {
        std::lock_guard lock(mutex);
        if (!running) return;
        currentFilter = filter;
        currentConfiguration = configuration;
        currentOutputs = outputs;
        stop = std::move(pendingStop);
        pendingStop.reset();
        index = frameIndex++;
    }
    auto stopStream = [&](const CaptureError& error) {
        stopTimer();
        if (auto d = delegate.lock()) d->didStopWithError(error);
    };
    if (stop) return stopStream(*stop);

    const cv::Size size = captureFrameSize(currentFilter, currentConfiguration);
    const CaptureFrameStatus status = backend.nextStatus ? backend.nextStatus() : CaptureFrameStatus::complete;
    // A frame nobody looks at is neither captured nor drawn.
    bool pixelsRead = false;
    for (const auto& out : currentOutputs) {
        if (out.type != CaptureOutputType::screen) continue;
        if (auto output = out.output.lock(); output && output->readsPixels()) pixelsRead = true;
    }
    CaptureSampleBuffer buffer;
    if (status == CaptureFrameStatus::complete && pixelsRead) {
        auto surface = pool->acquire(size.width, size.height);
        if (!surface) {
            // The application still holds every surface: this frame is not made.
            std::lock_guard lock(mutex);
            ++heldBack;
            return;
        }
        if (backend.draw) {
            if (auto failure = backend.draw(surface->pixels, currentFilter, index)) return stopStream(*failure);
        }
        auto pixelBuffer = std::make_shared<CapturePixelBuffer>();
        pixelBuffer->image = surface->pixels;
        pixelBuffer->surface = std::move(surface);
        buffer.imageBuffer = std::move(pixelBuffer);
    }
    buffer.sampleAttachments = captureFrameAttachments(status, currentFilter, size);
    {
        std::lock_guard lock(mutex);
        ++delivered;
    }
    for (const auto& out : currentOutputs) {
        if (out.type != CaptureOutputType::screen || !out.queue) continue;
        out.queue->async([weak = out.output, buffer] {
            if (auto output = weak.lock()) output->didOutputSampleBuffer(buffer, CaptureOutputType::screen);
        });
    }
}

CaptureStreamBase::CaptureStreamBase(const CaptureContentFilter& filter,
                                     const CaptureStreamConfiguration& configuration,
                                     std::weak_ptr<CaptureStreamDelegate> delegate, CaptureStreamBackend backend)
    : runtime_(rt::Runtime::current()), core_(std::make_shared<Core>()) {
    core_->backend = std::move(backend);
    core_->queue = &captureStreamQueue();
    core_->pool = std::make_shared<CaptureSurfacePool>(std::max(configuration.queueDepth, 1));
    core_->delegate = std::move(delegate);
    core_->filter = filter;
    core_->configuration = configuration;
}

CaptureStreamBase::~CaptureStreamBase() { core_->stopTimer(); }

std::optional<CaptureError> CaptureStreamBase::addStreamOutput(std::weak_ptr<CaptureStreamOutput> output,
                                                               CaptureOutputType type,
                                                               rt::Queue& sampleHandlerQueue) {
    if (auto failure = ask(core_->backend.failureToAddOutput)) return failure;
    std::lock_guard lock(core_->mutex);
    core_->outputs.push_back({std::move(output), type, &sampleHandlerQueue});
    return std::nullopt;
}

void CaptureStreamBase::startCapture() {
    {
        std::lock_guard lock(core_->mutex);
        if (core_->running) return;
        core_->running = true;
    }
    arm();
}

void CaptureStreamBase::arm() {
    double interval = 0;
    std::shared_ptr<rt::Timer> previous;
    {
        std::lock_guard lock(core_->mutex);
        interval = core_->configuration.minimumFrameInterval.seconds();
        previous = std::move(core_->timer);
    }
    if (previous) previous->invalidate();
    if (interval <= 0) interval = kDefaultFrameInterval;
    std::weak_ptr<Core> weak = core_;
    auto timer = rt::Timer::schedule(*core_->queue, interval, true, [weak](rt::Timer&) {
        if (auto core = weak.lock()) core->tick();
    });
    std::lock_guard lock(core_->mutex);
    core_->timer = std::move(timer);
}

void CaptureStreamBase::stopCapture(CaptureCompletion completion) {
    auto failure = ask(core_->backend.failureToStop);
    if (!failure) core_->stopTimer();
    runtime_.main().async([completion = std::move(completion), failure] {
        if (completion) completion(failure);
    });
}

void CaptureStreamBase::updateConfiguration(const CaptureStreamConfiguration& configuration,
                                            CaptureCompletion completion) {
    auto failure = ask(core_->backend.failureToUpdate);
    bool rearm = false;
    if (!failure) {
        std::lock_guard lock(core_->mutex);
        rearm = core_->running && !(configuration.minimumFrameInterval == core_->configuration.minimumFrameInterval);
        core_->configuration = configuration;
    }
    if (rearm) arm();
    runtime_.main().async([completion = std::move(completion), failure] {
        if (completion) completion(failure);
    });
}

void CaptureStreamBase::updateContentFilter(const CaptureContentFilter& filter, CaptureCompletion completion) {
    auto failure = ask(core_->backend.failureToUpdate);
    if (!failure) {
        std::lock_guard lock(core_->mutex);
        core_->filter = filter;
    }
    runtime_.main().async([completion = std::move(completion), failure] {
        if (completion) completion(failure);
    });
}

void CaptureStreamBase::stopWithError(CaptureError error) {
    std::lock_guard lock(core_->mutex);
    core_->pendingStop = std::move(error);
}

int CaptureStreamBase::framesHeldBack() const {
    std::lock_guard lock(core_->mutex);
    return core_->heldBack;
}

int CaptureStreamBase::framesDelivered() const {
    std::lock_guard lock(core_->mutex);
    return core_->delivered;
}

CaptureContentFilter CaptureStreamBase::filter() const {
    std::lock_guard lock(core_->mutex);
    return core_->filter;
}

CaptureStreamConfiguration CaptureStreamBase::configuration() const {
    std::lock_guard lock(core_->mutex);
    return core_->configuration;
}

}  // namespace platform
