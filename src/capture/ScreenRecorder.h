#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "capture/CaptureEngine.h"
#include "capture/CapturedFrame.h"
#include "platform/CaptureService.h"

class MainWindowHost;

// Captures one display and hands every usable frame to frameUpdateBlock on
// the main queue. Owners stop it with stop(), whether it runs or is still
// starting. Main queue only; made with std::make_shared. The main window,
// when there is one, is left out of the capture on the machines that need
// it.
class ScreenRecorder : public std::enable_shared_from_this<ScreenRecorder> {
public:
    ScreenRecorder(std::shared_ptr<platform::CaptureService> captureService,
                   std::shared_ptr<MainWindowHost> mainWindow);

    // Starts capturing selectedDisplay; the completion runs when the frame
    // stream has ended (or at once when nothing was started).
    void start(std::function<void()> completion = {});
    // A running recorder stops in three steps: the engine's endCapture, then
    // isRunning false and frameUpdateBlock cleared. A start still loading
    // its content when stopped begins no stream (its completion still runs);
    // a later start() starts afresh. The completion runs on the main queue
    // once stopped.
    void stop(std::function<void()> completion = {});
    void applyStreamSettings(std::function<void()> completion = {});
    void reloadShareableContent(std::function<void()> completion = {});

    // None without a selected display: no stream is ever started without one.
    std::optional<platform::CaptureContentFilter> captureFilter() const;
    platform::CaptureStreamConfiguration captureConfiguration() const;

    const std::optional<platform::CaptureDisplay>& selectedDisplay() const { return selectedDisplay_; }
    // On a running recorder this also applies the new stream settings.
    void setSelectedDisplay(std::optional<platform::CaptureDisplay> display);

    bool isRunning = false;
    std::function<void(const CapturedFrame&)> frameUpdateBlock;
    // Told, after the log line, when the capture service ends the stream with
    // an error (the user declined, no capture service, the stream broke).
    std::function<void(const platform::CaptureError&)> failureBlock;
    platform::DisplayPoint contentSize{1920, 1080};  // width, height
    std::vector<platform::CaptureApplication> availableApps;
    std::vector<platform::CaptureDisplay> availableDisplays;
    std::optional<platform::CaptureWindow> mainSCWindow;
    std::shared_ptr<CaptureEngine> captureEngine;
    bool isSetup = false;
    std::set<std::shared_ptr<void>> subscriptions;

    // At most this many frames a second, in 32-bit BGRA at twice the display's size.
    static constexpr std::int32_t kFrameRate = 60;
    static constexpr int kQueueDepth = 3;
    static constexpr std::uint32_t kCaptureScale = 2;

private:
    void startCapture(std::uint64_t attempt, std::function<void()> completion);

    // Counts stops, so a start begun before the latest stop knows it is no
    // longer wanted when its content arrives.
    std::uint64_t stops_ = 0;

    std::shared_ptr<platform::CaptureService> captureService_;
    std::weak_ptr<MainWindowHost> mainWindow_;
    std::optional<platform::CaptureDisplay> selectedDisplay_;
};
