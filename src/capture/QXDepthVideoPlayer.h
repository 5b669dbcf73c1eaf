#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "capture/StereoPairView.h"
#include "depth/BlackEdgeChecker.h"
#include "depth/FPSController.h"
#include "platform/CaptureService.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Timer.h"
#include "services/AI3DTypes.h"

// Turns every captured frame into a left and a right image for its
// side-by-side view: skips a frame already shown, crops letterbox bars in
// movie mode, gets the depth, shifts the frame into the two views, waits for
// the next display slot and hands the pair to the view. Made on the main
// queue with make(), its view from the factory given; frames may be
// rendered by several tasks at once.
class QXDepthVideoPlayer : public std::enable_shared_from_this<QXDepthVideoPlayer> {
public:
    static std::shared_ptr<QXDepthVideoPlayer> make(StereoPairViewFactory& views);
    ~QXDepthVideoPlayer();
    QXDepthVideoPlayer(const QXDepthVideoPlayer&) = delete;
    QXDepthVideoPlayer& operator=(const QXDepthVideoPlayer&) = delete;

    // Converts one captured buffer off the main queue; the completion runs
    // on the main queue when the frame has been shown or dropped.
    void renderFrame(platform::PixelBufferRef pixelBuffer, std::function<void()> completion = {});

    void logFPS();
    void onQXMouseMovedNotification(const rt::Notification& notification);
    void onQXMouseBecomeStationaryNotification(const rt::Notification& notification);

    std::shared_ptr<StereoPairView> sbsView;
    const std::uint32_t orientation = kImageOrientationUp;
    AI3DOption option;
    std::shared_ptr<FPSController> fpsController;
    std::shared_ptr<rt::Timer> fpsTimer;
    std::shared_ptr<BlackEdgeChecker> blackEdgeChecker;

    // The per-frame fields, each read and written whole.
    platform::PixelBufferRef lastRenderedPixelBuffer() const;
    std::int64_t targetBEHeight() const;
    std::int64_t renderedBEHeight() const;

    static constexpr double kIdenticalFrameSleep = 0.008;
    static constexpr double kFPSLogInterval = 60.0;
    // A bar this share of the frame or taller is not a letterbox.
    static constexpr double kMaximumBarShare = 0.2;
    // A measured change smaller than this does not move the crop's target.
    static constexpr std::int64_t kBarTargetHysteresis = 2;
    static constexpr std::int64_t kBarStep = 10;
    static constexpr std::int64_t kExtraTopCrop = 37;

    // The frame image reduced to fit the size its eye is shown at, keeping
    // its aspect ratio; unchanged when it fits already or the size is empty.
    static cv::Mat fitToEye(const cv::Mat& image, const cv::Size& eye);

private:
    explicit QXDepthVideoPlayer(StereoPairViewFactory& views);
    void convert(platform::PixelBufferRef pixelBuffer, AI3DMode mode, cv::Size eye, std::function<void()> done);
    cv::Mat applyBlackEdgeCrop(const platform::PixelBufferRef& pixelBuffer);

    mutable std::mutex mutex_;
    // Held weakly: the identity is all that is compared, and holding the
    // buffer would keep one of the capture pool's surfaces.
    std::weak_ptr<const platform::CapturePixelBuffer> lastRenderedPixelBuffer_;
    std::int64_t targetBEHeight_ = 0;
    std::int64_t renderedBEHeight_ = 0;
    std::vector<rt::ObserverToken> observers_;
};
