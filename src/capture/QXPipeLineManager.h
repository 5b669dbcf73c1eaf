#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/QXDepthVideoPlayer.h"
#include "capture/ScreenRecorder.h"
#include "capture/StereoPairView.h"
#include "display/QXDefinedDummy.h"
#include "platform/CaptureService.h"
#include "platform/DisplayServer.h"
#include "runtime/NotificationCenter.h"

class MainWindowHost;

// Ties the conversion together: takes the glasses' display out of
// mirroring, connects the one-screen layout, creates the frame player,
// captures the layout's display, converts every frame and shows the result
// full screen in the main window on the glasses; and tears it all down on
// request, on a layout refresh and when the glasses go away. The pipeline
// counts as connected while it holds a frame player. Main queue only.
// The shared instance takes the displays, the capture service, the frame
// player's views and the main window (none in tools and most tests) from
// the runtime's world when it is made, and keeps them.
class QXPipeLineManager : public std::enable_shared_from_this<QXPipeLineManager> {
public:
    static std::shared_ptr<QXPipeLineManager> shared();

    QXPipeLineManager();
    ~QXPipeLineManager();
    QXPipeLineManager(const QXPipeLineManager&) = delete;
    QXPipeLineManager& operator=(const QXPipeLineManager&) = delete;

    void connect();
    void disconnect();
    void cleanup();
    void showDummys();
    void makeSceneAndStartCapture();
    // Fails only when the shareable content cannot be read; the completion
    // runs on the main queue.
    void startAllDisplayCapture(const std::vector<std::optional<QXDefinedDummy>>& defDummys,
                                std::function<void(std::optional<platform::CaptureError>)> completion);
    void delayShowGlassWindow();
    void moveMainWindowToGlass();
    void reFreshAllLayout();
    void tearDown();
    void stopRecorder();
    // A capture that the service ended with an error: nothing is shown any
    // more, so the pipeline must not look connected, and the user is told.
    void captureFailed(const platform::CaptureError& error);

    // The display captured for one defined dummy of the selected group.
    enum class CaptureTarget { none, dummy, replacementDummy, physicalDisplay };
    static CaptureTarget captureTarget(const std::optional<QXDefinedDummy>& defined);

    std::shared_ptr<ScreenRecorder> recorder;
    std::shared_ptr<QXDepthVideoPlayer> depthVideoPlayer;
    std::vector<platform::CaptureDisplay> availableDisplays;

    // Posted when the capture of a running conversion fails and the pipeline
    // has been torn down; kCaptureErrorKey carries the error's description.
    static constexpr const char* kCaptureFailedNotification = "QXCaptureFailedNotification";
    static constexpr const char* kCaptureErrorKey = "error";

    static constexpr std::uint8_t kConnectGroupTag = 5;
    static constexpr int kMaxStartAttempts = 3;
    static constexpr double kStartRetryDelay = 0.5;
    static constexpr double kShowGlassWindowDelay = 2.0;
    static constexpr double kFullScreenToggleDelay = 0.16;
    static constexpr double kFinalFrameLogDelay = 1.0;
    // A main window this wide or narrower is not full screen.
    static constexpr double kFullScreenMinimumWidth = 700;

private:
    void attemptStart(int attempt, std::uint64_t session);
    void startRecorder(const std::shared_ptr<ScreenRecorder>& recorder, const std::optional<QXDefinedDummy>& defined,
                       CaptureTarget target);
    void handleFrame(const CapturedFrame& frame);
    bool isCurrent(std::uint64_t session) const { return session == session_ && depthVideoPlayer != nullptr; }

    std::shared_ptr<platform::DisplayServer> displays_;
    std::shared_ptr<platform::CaptureService> captureService_;
    std::shared_ptr<StereoPairViewFactory> views_;
    // The program's world owns the main window, which goes before the
    // runtime's shared instances do.
    std::weak_ptr<MainWindowHost> mainWindow_;
    rt::ObserverToken disconnectObserver_;
    // Counts capture starts and tear-downs, so work of an earlier
    // connection that is still waiting ends instead of reviving it.
    std::uint64_t session_ = 0;
};

// Takes the glasses' display out of mirroring on these displays; logs when
// there is none.
void unmirrorGlassDisplay(platform::DisplayServer& displays);
