#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/CaptureService.h"
#include "runtime/Runtime.h"
#include "runtime/Timer.h"

namespace platform {

// The size of a stream's frames: the configured one, else the display's own.
cv::Size captureFrameSize(const CaptureContentFilter& filter, const CaptureStreamConfiguration& configuration);
// The attachments of a frame of that status and size for the filtered
// display: what the capture engine reads to accept a frame.
rt::Value::Array captureFrameAttachments(CaptureFrameStatus status, const CaptureContentFilter& filter, cv::Size size);

// What a backend's stream does itself: draw the filtered display's pixels
// into a surface (already of the frame's size; a failure stops the stream
// with that error), and, for the simulation, refuse steps on demand.
struct CaptureStreamBackend {
    std::function<std::optional<CaptureError>(cv::Mat& target, const CaptureContentFilter& filter,
                                              std::uint64_t frameIndex)>
        draw;
    std::function<std::optional<CaptureError>()> failureToAddOutput;
    std::function<std::optional<CaptureError>()> failureToStop;
    std::function<std::optional<CaptureError>()> failureToUpdate;
    // The status of the next frame; anything but complete carries no image.
    std::function<CaptureFrameStatus()> nextStatus;
};

// What every backend's stream shares: the outputs and the delegate, the
// surface pool, the frame timer on a queue of the stream's own, the frame
// attachments, and stopping and updating. The timer holds the stream's
// state, not the stream, so releasing a stream never waits for a frame.
class CaptureStreamBase : public CaptureStream {
public:
    CaptureStreamBase(const CaptureContentFilter& filter, const CaptureStreamConfiguration& configuration,
                      std::weak_ptr<CaptureStreamDelegate> delegate, CaptureStreamBackend backend);
    ~CaptureStreamBase() override;

    std::optional<CaptureError> addStreamOutput(std::weak_ptr<CaptureStreamOutput> output, CaptureOutputType type,
                                                rt::Queue& sampleHandlerQueue) override;
    void startCapture() override;
    void stopCapture(CaptureCompletion completion) override;
    void updateConfiguration(const CaptureStreamConfiguration& configuration, CaptureCompletion completion) override;
    void updateContentFilter(const CaptureContentFilter& filter, CaptureCompletion completion) override;

    // The rate when the configuration names none.
    static constexpr double kDefaultFrameInterval = 1.0 / 60.0;

    // Frames not captured because every surface of the pool was held.
    int framesHeldBack() const;
    int framesDelivered() const;
    CaptureContentFilter filter() const;
    CaptureStreamConfiguration configuration() const;
    // Stops the stream with the error at its next frame.
    void stopWithError(CaptureError error);

private:
    struct Core;
    void arm();

    rt::Runtime& runtime_;
    std::shared_ptr<Core> core_;
};

}  // namespace platform
