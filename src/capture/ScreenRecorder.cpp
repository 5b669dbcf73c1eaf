/*
 * Records one display through CaptureEngine. The first start() loads the shareable content, which
 * fills in the displays, the apps and the main window's capture entry and picks the first display
 * if none is selected; then startCapture begins the stream. Frames go to frameUpdateBlock and also
 * update contentSize. A stream ending in error clears isRunning and reaches failureBlock. stops_
 * counts stops, so a start still waiting for content gives up when a stop came in between.
 */
#include "capture/ScreenRecorder.h"

#include "capture/MainWindowHost.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"
#include "services/SystemInformation.h"

namespace {

// Builds only the text of the log line; "nil" stands for no window.
std::string describe(const std::optional<platform::CaptureWindow>& window) {
    if (!window) return "nil";
    return "Optional(SCWindow(windowID: " + std::to_string(window->windowID) + ", title: \"" + window->title + "\"))";
}

// Runs the completion on a later main-queue turn, so it never runs inside its caller; an empty
// completion is skipped.
void later(std::function<void()> completion) {
    if (completion) rt::Runtime::current().main().async(std::move(completion));
}

}  // namespace

ScreenRecorder::ScreenRecorder(std::shared_ptr<platform::CaptureService> captureService,
                               std::shared_ptr<MainWindowHost> mainWindow)
    : captureEngine(std::make_shared<CaptureEngine>(captureService)),
      captureService_(std::move(captureService)),
      mainWindow_(mainWindow) {}

platform::CaptureStreamConfiguration ScreenRecorder::captureConfiguration() const {
    platform::CaptureStreamConfiguration configuration;
    configuration.pixelFormat = platform::kPixelFormatBGRA;
    configuration.colorSpaceName = platform::kColorSpaceSRGB;
    if (selectedDisplay_) {
        // Twice the display's size: a display 1512 wide and 982 high is captured at 3024 by 1964.
        // Without a selected display the size keeps the configuration's defaults.
        configuration.width = selectedDisplay_->width * kCaptureScale;
        configuration.height = selectedDisplay_->height * kCaptureScale;
    }
    // A minimum interval of 1/60 s caps the stream at 60 frames a second.
    configuration.minimumFrameInterval = {1, kFrameRate};
    configuration.queueDepth = kQueueDepth;
    configuration.showsCursor = true;
    return configuration;
}

std::optional<platform::CaptureContentFilter> ScreenRecorder::captureFilter() const {
    if (!selectedDisplay_) return std::nullopt;
    platform::CaptureContentFilter filter;
    filter.display = *selectedDisplay_;
    // The main window is left out only on Intel Macs, and only once reloadShareableContent has
    // found it.
    if (isIntelMac() && mainSCWindow) filter.exceptingWindows = {*mainSCWindow};
    return filter;
}

void ScreenRecorder::setSelectedDisplay(std::optional<platform::CaptureDisplay> display) {
    selectedDisplay_ = std::move(display);
    if (isRunning) {
        // The shared pointer keeps the recorder alive until the settings are applied on the next
        // turn.
        rt::Runtime::current().main().async([self = shared_from_this()] { self->applyStreamSettings(); });
    }
}

void ScreenRecorder::applyStreamSettings(std::function<void()> completion) {
    auto filter = captureFilter();
    // Without a display the engine is not touched, but the completion still runs.
    if (!filter) return later(std::move(completion));
    captureEngine->update(captureConfiguration(), *filter, std::move(completion));
}

void ScreenRecorder::reloadShareableContent(std::function<void()> completion) {
    std::weak_ptr<ScreenRecorder> weak = weak_from_this();
    captureService_->shareableContent(
        false, false, [weak, completion = std::move(completion)](platform::ShareableContentResult result) {
            auto self = weak.lock();
            if (!self) {
                // Every path, including a recorder that is gone or a failed load, runs the
                // completion, so a waiting start always goes on.
                if (completion) completion();
                return;
            }
            if (auto* error = std::get_if<platform::CaptureError>(&result)) {
                QXLogger::log(OSLogType::Error,
                              "ScreenRecorder: failed to get the shareable content. " + error->localizedDescription);
                if (completion) completion();
                return;
            }
            auto& content = std::get<platform::ShareableContent>(result);
            self->availableDisplays = content.displays;
            self->availableApps = content.applications;
            if (auto host = self->mainWindow_.lock()) {
                const auto number = host->windowNumber();
                // Cleared before the search, so a window that is no longer listed is forgotten;
                // when the host is gone the old value stays.
                self->mainSCWindow.reset();
                for (const auto& window : content.windows) {
                    if (number && window.windowID == *number) {
                        self->mainSCWindow = window;
                        break;
                    }
                }
                QXLogger::log(OSLogType::Info, "mainSCWindow is " + describe(self->mainSCWindow));
            }
            // Only fills in a missing selection: with no displays listed it stays empty, and
            // startCapture then logs that there is nothing to capture.
            if (!self->selectedDisplay_) {
                std::optional<platform::CaptureDisplay> first;
                if (!self->availableDisplays.empty()) first = self->availableDisplays.front();
                self->setSelectedDisplay(first);
            }
            if (completion) completion();
        });
}

void ScreenRecorder::start(std::function<void()> completion) {
    if (isRunning) return later(std::move(completion));
    // Remembers the stop count, so a stop during the content load cancels this start.
    const std::uint64_t attempt = stops_;
    if (!isSetup) {
        reloadShareableContent([self = shared_from_this(), attempt, completion = std::move(completion)]() mutable {
            // Set even after a failed load, so later starts skip the reload.
            self->isSetup = true;
            self->subscriptions.clear();
            self->startCapture(attempt, std::move(completion));
        });
        return;
    }
    startCapture(attempt, std::move(completion));
}

void ScreenRecorder::stop(std::function<void()> completion) {
    // Counted even when not running, which is how a start that is still loading gets cancelled.
    ++stops_;
    if (!isRunning) return later(std::move(completion));
    captureEngine->endCapture([self = shared_from_this(), completion = std::move(completion)] {
        self->isRunning = false;
        self->frameUpdateBlock = nullptr;
        if (completion) completion();
    });
}

void ScreenRecorder::startCapture(std::uint64_t attempt, std::function<void()> completion) {
    // Stopped while the content loaded: the owner no longer wants a stream.
    if (attempt != stops_) return later(std::move(completion));
    // A start that raced with another one while the content loaded.
    if (isRunning) return later(std::move(completion));
    const auto configuration = captureConfiguration();
    const auto filter = captureFilter();
    if (!filter) {
        QXLogger::log(OSLogType::Error, "ScreenRecorder.start(): no display to capture");
        return later(std::move(completion));
    }
    // Set before the stream begins, so a start racing with this one returns at the isRunning check
    // above.
    isRunning = true;
    // Without a frame block (the launch screen's warm-up) nothing reads the
    // frames: the capture draws none.
    auto frames = captureEngine->beginCapture(configuration, *filter, frameUpdateBlock != nullptr);
    // The loop holds the recorder until its stream ends, as a task awaiting
    // the frames would: a running recorder lives until it is stopped.
    auto self = shared_from_this();
    frames->forEach(
        [self](const CapturedFrame& frame) {
            if (self->frameUpdateBlock) self->frameUpdateBlock(frame);
            const platform::DisplayPoint size{frame.contentRect.width, frame.contentRect.height};
            // Written only when the size changes.
            if (!(self->contentSize == size)) self->contentSize = size;
        },
        [self, completion = std::move(completion)](std::optional<platform::CaptureError> error) {
            if (!error) {
                QXLogger::log(OSLogType::Info, "continuation finished");
            } else {
                QXLogger::log(OSLogType::Error, "ScreenRecorder.start(): " + error->localizedDescription);
                // Only an error clears isRunning here; a stream that ends without an error leaves
                // it to stop().
                self->isRunning = false;
                if (self->failureBlock) self->failureBlock(*error);
            }
            if (completion) completion();
        });
}
