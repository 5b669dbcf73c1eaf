#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/DisplayServer.h"
#include "runtime/Queue.h"
#include "runtime/Value.h"

// Screen capture: a query of what can be captured (displays, windows,
// applications) and streams of BGRA frames of one display at a configured
// size and rate. A stream writes its frames into a pool of a few surfaces;
// while every surface is still held by the application, the stream holds
// new frames back, so the frames in flight never outnumber the pool.
namespace platform {

struct CaptureError {
    int code = 0;
    std::string localizedDescription;
};

struct CaptureDisplay {
    DisplayID displayID = 0;
    std::uint32_t width = 0;   // points
    std::uint32_t height = 0;  // points
    DisplayRect frame;         // global display space
    bool operator==(const CaptureDisplay&) const = default;
};

struct CaptureWindow {
    std::uint32_t windowID = 0;
    std::string title;
    bool operator==(const CaptureWindow&) const = default;
};

struct CaptureApplication {
    std::int32_t processID = 0;
    std::string applicationName;
    bool operator==(const CaptureApplication&) const = default;
};

struct ShareableContent {
    std::vector<CaptureDisplay> displays;
    std::vector<CaptureWindow> windows;
    std::vector<CaptureApplication> applications;
};

// The pixel format of captured frames, as its four-character code.
inline constexpr std::uint32_t kPixelFormatBGRA = 0x42475241;  // 'BGRA'
inline constexpr const char* kColorSpaceSRGB = "kCGColorSpaceSRGB";

struct CaptureTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    double seconds() const { return timescale > 0 ? double(value) / double(timescale) : 0.0; }
    bool operator==(const CaptureTime&) const = default;
};

struct CaptureStreamConfiguration {
    std::uint32_t pixelFormat = kPixelFormatBGRA;
    std::string colorSpaceName;
    std::uint32_t width = 0;   // pixels; 0 leaves the service's default, the display's size
    std::uint32_t height = 0;  // pixels
    CaptureTime minimumFrameInterval;  // none (0) leaves the display's refresh rate
    int queueDepth = 3;
    bool showsCursor = true;
    bool operator==(const CaptureStreamConfiguration&) const = default;
};

struct CaptureContentFilter {
    CaptureDisplay display;
    std::vector<CaptureApplication> excludingApplications;
    std::vector<CaptureWindow> exceptingWindows;
    bool operator==(const CaptureContentFilter&) const = default;
};

// One surface of a stream's pool. It goes back to the pool when the last
// reference to it is dropped.
struct CaptureSurface {
    std::uint32_t surfaceID = 0;
    cv::Mat pixels;  // CV_8UC4, blue, green, red, alpha
};

// A frame's pixels: a view onto its surface that keeps the surface out of
// the pool while it lives. Each delivered frame has a buffer object of its
// own, so two frames are the same frame exactly when their buffers are the
// same object, even when they were written into the same surface.
struct CapturePixelBuffer {
    std::shared_ptr<CaptureSurface> surface;  // may be missing
    cv::Mat image;                            // CV_8UC4 over the surface's pixels
    std::uint32_t pixelFormat = kPixelFormatBGRA;
};
using PixelBufferRef = std::shared_ptr<const CapturePixelBuffer>;

// The frame-info keys of a sample buffer's first attachment dictionary.
inline constexpr const char* kFrameInfoStatus = "SCStreamUpdateFrameStatus";
inline constexpr const char* kFrameInfoContentRect = "SCStreamUpdateFrameContentRect";
inline constexpr const char* kFrameInfoContentScale = "SCStreamUpdateFrameContentScale";
inline constexpr const char* kFrameInfoScaleFactor = "SCStreamUpdateFrameScaleFactor";
// A rectangle's dictionary representation.
inline constexpr const char* kRectX = "X";
inline constexpr const char* kRectY = "Y";
inline constexpr const char* kRectWidth = "Width";
inline constexpr const char* kRectHeight = "Height";

enum class CaptureFrameStatus : std::int64_t { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };
enum class CaptureOutputType { screen = 0, audio = 1 };

struct CaptureSampleBuffer {
    bool isValid = true;
    std::optional<rt::Value::Array> sampleAttachments;
    PixelBufferRef imageBuffer;  // may be missing

    static rt::Value::Dictionary rectDictionary(const DisplayRect& rect);
};

class CaptureStreamOutput {
public:
    virtual ~CaptureStreamOutput() = default;
    // Called on the sample-handler queue given when the output was added.
    virtual void didOutputSampleBuffer(const CaptureSampleBuffer& sampleBuffer, CaptureOutputType type) = 0;
    // Whether the output looks at the frames' pixels. While no output of a
    // stream does, the stream captures none: its sample buffers carry the
    // frame's status and attachments and no image. Asked from the stream's
    // own queue.
    virtual bool readsPixels() const { return true; }
};

class CaptureStreamDelegate {
public:
    virtual ~CaptureStreamDelegate() = default;
    // The stream stopped by itself; called on the stream's own queue.
    virtual void didStopWithError(const CaptureError& error) = 0;
};

using CaptureCompletion = std::function<void(std::optional<CaptureError>)>;

// One capture of one display. Outputs and the delegate are held weakly;
// completions run on the main queue.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual std::optional<CaptureError> addStreamOutput(std::weak_ptr<CaptureStreamOutput> output,
                                                        CaptureOutputType type, rt::Queue& sampleHandlerQueue) = 0;
    // Starts delivering frames; a failure is reported to the delegate.
    virtual void startCapture() = 0;
    virtual void stopCapture(CaptureCompletion completion) = 0;
    virtual void updateConfiguration(const CaptureStreamConfiguration& configuration, CaptureCompletion completion) = 0;
    virtual void updateContentFilter(const CaptureContentFilter& filter, CaptureCompletion completion) = 0;
};

using ShareableContentResult = std::variant<ShareableContent, CaptureError>;

class CaptureService {
public:
    virtual ~CaptureService() = default;
    // The completion runs on the main queue.
    virtual void shareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                                  std::function<void(ShareableContentResult)> completion) = 0;
    virtual std::unique_ptr<CaptureStream> makeStream(const CaptureContentFilter& filter,
                                                      const CaptureStreamConfiguration& configuration,
                                                      std::weak_ptr<CaptureStreamDelegate> delegate) = 0;
};

// The serial queue the streams' frame timers run on. It lives as long as
// the runtime: streams only schedule on it, so releasing a stream never
// waits for the queue's thread. A sample-handler queue must likewise outlive
// the streams it is given to.
rt::Queue& captureStreamQueue();

// The fixed set of surfaces a stream writes into. Thread-safe.
class CaptureSurfacePool : public std::enable_shared_from_this<CaptureSurfacePool> {
public:
    explicit CaptureSurfacePool(int capacity) : capacity_(capacity) {}
    // A free surface of that size (made, or re-made at a new size, as
    // needed), or none while every surface is held.
    std::shared_ptr<CaptureSurface> acquire(int width, int height);
    int capacity() const { return capacity_; }
    int inUse() const;

private:
    void release(CaptureSurface* surface);

    const int capacity_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<CaptureSurface>> free_;
    int made_ = 0;
    int inUse_ = 0;
};

}  // namespace platform
