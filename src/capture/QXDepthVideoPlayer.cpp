#include "capture/QXDepthVideoPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "depth/FrameBufferPool.h"
#include "depth/MLDepthModelManager.h"
#include "depth/PixelBufferOperations.h"
#include "depth/QXFullscreenTools.h"
#include "depth/StereoShift.h"
#include "display/QXMouseManager.h"
#include "runtime/Application.h"
#include "runtime/Runtime.h"
#include "services/QXPreferences.h"

std::shared_ptr<QXDepthVideoPlayer> QXDepthVideoPlayer::make(StereoPairViewFactory& views) {
    std::shared_ptr<QXDepthVideoPlayer> player(new QXDepthVideoPlayer(views));
    std::weak_ptr<QXDepthVideoPlayer> weak = player;
    auto& center = rt::Runtime::current().notificationCenter();
    player->observers_.push_back(center.addObserver(QXMouseMovedNotification, [weak](const rt::Notification& n) {
        if (auto self = weak.lock()) self->onQXMouseMovedNotification(n);
    }));
    player->observers_.push_back(
        center.addObserver(QXMouseBecomeStationaryNotification, [weak](const rt::Notification& n) {
            if (auto self = weak.lock()) self->onQXMouseBecomeStationaryNotification(n);
        }));
    for (const char* name : {rt::app::kDidBecomeActive, rt::app::kWillResignActive, rt::app::kWillTerminate}) {
        // Becoming active is announced once it has happened; the rate is logged then.
        player->observers_.push_back(center.addObserver(name, [weak](const rt::Notification&) {
            if (auto self = weak.lock()) self->logFPS();
        }));
    }
    auto preferences = QXPreferences::shared();
    preferences->setAi3DOption(preferences->ai3DOption());
    player->fpsTimer = rt::Timer::schedule(rt::Runtime::current().main(), kFPSLogInterval, true, [weak](rt::Timer&) {
        if (auto self = weak.lock()) self->logFPS();
    });
    QXFullscreenTools::reset();
    return player;
}

QXDepthVideoPlayer::QXDepthVideoPlayer(StereoPairViewFactory& views)
    : sbsView(views.makeView()),
      option(QXPreferences::shared()->ai3DOption()),
      fpsController(std::make_shared<FPSController>()),
      blackEdgeChecker(std::make_shared<BlackEdgeChecker>()) {}

QXDepthVideoPlayer::~QXDepthVideoPlayer() {
    // Conversion has stopped: the frames' spare memory goes back to the system.
    FrameBufferPool::shared().releaseSpares();
    if (fpsTimer) fpsTimer->invalidate();
    fpsTimer.reset();
    if (auto* runtime = rt::Runtime::currentOrNull()) {
        // The view belongs to the main thread: the last frame task may end elsewhere.
        if (sbsView && !runtime->main().isCurrent()) runtime->main().async([view = std::move(sbsView)] {});
    }
}

void QXDepthVideoPlayer::logFPS() {
    fpsController->recordSessionFPS();
}

void QXDepthVideoPlayer::onQXMouseMovedNotification(const rt::Notification&) {
    rt::Runtime::current().global().async([checker = blackEdgeChecker] { checker->disable(); });
}

void QXDepthVideoPlayer::onQXMouseBecomeStationaryNotification(const rt::Notification&) {
    rt::Runtime::current().global().async([checker = blackEdgeChecker] { checker->enable(); });
}

platform::PixelBufferRef QXDepthVideoPlayer::lastRenderedPixelBuffer() const {
    std::lock_guard lock(mutex_);
    return lastRenderedPixelBuffer_.lock();
}

std::int64_t QXDepthVideoPlayer::targetBEHeight() const {
    std::lock_guard lock(mutex_);
    return targetBEHeight_;
}

std::int64_t QXDepthVideoPlayer::renderedBEHeight() const {
    std::lock_guard lock(mutex_);
    return renderedBEHeight_;
}

void QXDepthVideoPlayer::renderFrame(platform::PixelBufferRef pixelBuffer, std::function<void()> completion) {
    auto& runtime = rt::Runtime::current();
    auto self = shared_from_this();
    // Every way out ends on the main queue, where the caller continues.
    auto done = [&runtime, completion = std::move(completion)]() mutable {
        if (!completion) return;
        if (runtime.main().isCurrent()) return completion();
        runtime.main().async(std::move(completion));
    };
    runtime.global().async([self, pixelBuffer, done = std::move(done), &runtime]() mutable {
        if (!pixelBuffer) return done();
        // 1. A buffer already shown costs no depth work.
        if (self->lastRenderedPixelBuffer() == pixelBuffer) {
            runtime.global().asyncAfter(kIdenticalFrameSleep, std::move(done));
            return;
        }
        // 2. Only a view in a window is worth a frame; the mode is read there too.
        runtime.main().async([self, pixelBuffer, done = std::move(done), &runtime]() mutable {
            if (!self->sbsView || !self->sbsView->hasSuperview()) return done();
            const AI3DMode mode = QXPreferences::shared()->ai3DMode();
            const cv::Size eye = self->sbsView->eyeSize();
            runtime.global().async([self, pixelBuffer, mode, eye, done = std::move(done)]() mutable {
                self->convert(std::move(pixelBuffer), mode, eye, std::move(done));
            });
        });
    });
}

cv::Mat QXDepthVideoPlayer::applyBlackEdgeCrop(const platform::PixelBufferRef& pixelBuffer) {
    const cv::Mat& whole = pixelBuffer->image;
    blackEdgeChecker->check(whole);
    const std::int64_t h = blackEdgeChecker->reportedHeight();
    const double height = whole.rows;
    std::int64_t rendered = 0;
    {
        std::lock_guard lock(mutex_);
        if (double(h) >= kMaximumBarShare * height) return whole;
        if (std::llabs(targetBEHeight_ - h) >= kBarTargetHysteresis) targetBEHeight_ = h;
        if (renderedBEHeight_ < targetBEHeight_) {
            renderedBEHeight_ = std::min(renderedBEHeight_ + kBarStep, targetBEHeight_);
        } else if (renderedBEHeight_ > targetBEHeight_) {
            renderedBEHeight_ = std::max(renderedBEHeight_ - kBarStep, targetBEHeight_);
        }
        rendered = renderedBEHeight_;
    }
    if (rendered > 0) {
        // The rows a cropped copy would hold, read in place: the captured
        // buffer is held until the frame is done anyway, and the crop is only
        // read, so a copy would cost a frame-sized block and a pass over it.
        if (auto rows = cropRows(whole.rows, rendered, kExtraTopCrop)) return whole.rowRange(*rows);
    }
    return whole;
}

cv::Mat QXDepthVideoPlayer::fitToEye(const cv::Mat& image, const cv::Size& eye) {
    if (eye.width <= 0 || eye.height <= 0 || image.empty()) return image;
    const double scale = std::min(double(eye.width) / image.cols, double(eye.height) / image.rows);
    if (scale >= 1.0) return image;
    return resized(image, std::max(1, int(std::lround(image.cols * scale))),
                   std::max(1, int(std::lround(image.rows * scale))));
}

void QXDepthVideoPlayer::convert(platform::PixelBufferRef pixelBuffer, AI3DMode mode, cv::Size eye,
                                 std::function<void()> done) {
    // 3, 4. The frame image, without its letterbox bars in movie mode.
    cv::Mat image = mode == AI3DMode::movie ? applyBlackEdgeCrop(pixelBuffer) : pixelBuffer->image;
    // The view shows each eye at its own size whatever the frame's: a frame
    // converted at that size from the start looks the same there, while its
    // images (the frame, the depth, the two eyes) weigh and cost what the
    // display shows rather than what was captured (a 3200 x 1800 capture
    // of the glasses' virtual display against 1920 x 1080 an eye).
    image = fitToEye(image, eye);
    // The spares kept are sized from the frames converted, not captured.
    FrameBufferPool::shared().sizeForFrame(image.size());
    // 5. Depth; a failed or not yet possible prediction drops the frame.
    auto prediction = MLDepthModelManager::shared()->predictDepth(image);
    auto* value = std::get_if<std::optional<MLDepthModelManager::Prediction>>(&prediction);
    if (!value || !value->has_value()) return done();
    // 6. The two views.
    auto pair = std::make_shared<std::pair<cv::Mat, cv::Mat>>(createStereoImage((*value)->frame, (*value)->depth));
    // 7, 8, 9. The next display slot, then the hand-over on the main queue.
    auto self = shared_from_this();
    fpsController->waitForNextFrame(std::nullopt, [self, pair, pixelBuffer, done = std::move(done)]() mutable {
        rt::Runtime::current().main().async([self, pair, pixelBuffer, done = std::move(done)]() mutable {
            if (self->sbsView) {
                self->sbsView->setLeftCIImage(pair->first);
                self->sbsView->setRightCIImage(pair->second);
                self->sbsView->setOrientation(self->orientation);
            }
            {
                std::lock_guard lock(self->mutex_);
                self->lastRenderedPixelBuffer_ = pixelBuffer;
            }
            done();
        });
    });
}
