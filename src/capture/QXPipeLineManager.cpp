/*
 * Drives one conversion on the main queue. showDummys takes the glasses' display out of mirroring,
 * stops any recorder and lays out the connect group; its completion calls
 * makeSceneAndStartCapture, which makes the frame player, moves session_ on and starts capture
 * with up to kMaxStartAttempts tries. A successful start shows the main window on the glasses and
 * toggles it full screen. Each deferred step keeps a weak pointer and the session_ value of its
 * moment, and does nothing once a tear-down or a newer start has moved session_ on. Recorders pass
 * their frames through handleFrame to the player.
 */
#include "capture/QXPipeLineManager.h"

#include "capture/MainWindowHost.h"
#include "depth/QXFullscreenTools.h"
#include "display/DisplayManager.h"
#include "display/DummyManager.h"
#include "display/QXDumyLayoutManager.h"
#include "display/QXMouseManager.h"
#include "display/Screen.h"
#include "hid/QXHIDNotifications.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"
#include "services/QXPreferences.h"

namespace {

// std::to_string always gives six decimals, so the trailing zeros are trimmed: 12.5 gives
// "12.500000", then "12.5"; 3 gives "3.000000", then "3.", and the dot is kept by appending "0" to
// make "3.0".
std::string format(double value) {
    std::string text = std::to_string(value);
    while (text.size() > 1 && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text += '0';
    return text;
}

std::string describe(platform::DisplayPoint p) { return "(" + format(p.x) + ", " + format(p.y) + ")"; }

std::string describe(const platform::DisplayRect& r) {
    return "(" + format(r.x) + ", " + format(r.y) + ", " + format(r.width) + ", " + format(r.height) + ")";
}

}  // namespace

// The change is committed only when a configuration could be begun; otherwise nothing is changed
// and nothing is logged.
void unmirrorGlassDisplay(platform::DisplayServer& displays) {
    auto glass = DisplayManager::glassDisplay();
    if (!glass) {
        QXLogger::log(OSLogType::Info, "QuorixDislay not found 0");
        return;
    }
    auto config = displays.beginConfiguration();
    if (!config) return;
    displays.configureDisplayMirrorOfDisplay(*config, glass->identifier, 0);
    displays.completeConfiguration(*config, platform::ConfigureOption::Permanently);
}

std::shared_ptr<QXPipeLineManager> QXPipeLineManager::shared() {
    return rt::Runtime::current().shared<QXPipeLineManager>();
}

QXPipeLineManager::QXPipeLineManager()
    : displays_(platform::use<platform::DisplayServer>()),
      captureService_(platform::use<platform::CaptureService>()),
      views_(platform::use<StereoPairViewFactory>()),
      mainWindow_(platform::find<MainWindowHost>()) {
    // The shared instance lives as long as the runtime; the observer goes with it.
    disconnectObserver_ = rt::Runtime::current().notificationCenter().addObserver(
        qxnotification::QXGlassDisconnectedNotification, [this](const rt::Notification&) { disconnect(); });
}

QXPipeLineManager::~QXPipeLineManager() = default;

void QXPipeLineManager::connect() {
    QXLogger::log(OSLogType::Info, "connect()");
    // Works on the shared instance, not on this one, so connect always drives the runtime's
    // pipeline.
    shared()->showDummys();
    QXMouseManager::shared();
}

void QXPipeLineManager::disconnect() {
    tearDown();
    // Runs after the tear-down, so canStart becomes true only once the pipeline no longer counts
    // as connected.
    QXPreferences::shared()->canStart = true;
}

void QXPipeLineManager::cleanup() { tearDown(); }

void QXPipeLineManager::showDummys() {
    QXLogger::log(OSLogType::Info, "showDummys()");
    // The displays are configured both before and after the unmirroring, and the recorder is
    // stopped before the group is set up again.
    configureDisplays();
    unmirrorGlassDisplay(*displays_);
    configureDisplays();
    stopRecorder();
    QXDumyLayoutManager::selectedGroupTag() = kConnectGroupTag;
    QXLogger::log(OSLogType::Info, "startConnectSelectGroup(finishBlock:)");
    DummyManager::disconnectAllDummys();
    DummyManager::setupDummyGroups();
    std::weak_ptr<QXPipeLineManager> weak = weak_from_this();
    // A tear-down while the group is being laid out (the glasses unplugged)
    // ends this connection: its arrangement and capture never come.
    const std::uint64_t session = session_;
    // The first closure ignores its flag and continues the connection. The second is the "still
    // wanted" test: it fails when the manager is gone or when session_ has moved past the
    // snapshot.
    QXDumyLayoutManager::connectSelectGroup(
        [weak](bool) {
            if (auto self = weak.lock()) self->makeSceneAndStartCapture();
        },
        [weak, session] {
            auto self = weak.lock();
            return self && self->session_ == session;
        });
}

void QXPipeLineManager::makeSceneAndStartCapture() {
    QXLogger::log(OSLogType::Info, "makeSceneAndStartCapture()");
    // The player is made before session_ is raised, so isCurrent, which needs both a matching
    // session and a player, holds for the new session.
    depthVideoPlayer = QXDepthVideoPlayer::make(*views_);
    // Raising the count here makes every waiting step of an earlier connection stale.
    const std::uint64_t session = ++session_;
    std::weak_ptr<QXPipeLineManager> weak = weak_from_this();
    rt::Runtime::current().main().async([weak, session] {
        if (auto self = weak.lock()) self->attemptStart(1, session);
    });
}

// Retries run 0.5 s apart: attempts 1 and 2 fail and the next one runs; when attempt 3 fails, 3 <
// kMaxStartAttempts is false, so the pipeline disconnects. That is about 1.5 s of waiting in all.
// The start only fails when the shareable content cannot be read.
void QXPipeLineManager::attemptStart(int attempt, std::uint64_t session) {
    if (!isCurrent(session)) return;
    const auto group = QXDumyLayoutManager::selectedGroup();
    std::weak_ptr<QXPipeLineManager> weak = weak_from_this();
    startAllDisplayCapture(group->definedDummys(), [weak, attempt, session](std::optional<platform::CaptureError> error) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(session)) return;
        auto& main = rt::Runtime::current().main();
        if (!error) {
            // Showing the window waits kShowGlassWindowDelay (2 s) after a successful start, and
            // only if the session is still current then.
            main.asyncAfter(kShowGlassWindowDelay, [weak, session] {
                auto self = weak.lock();
                if (self && self->isCurrent(session)) self->delayShowGlassWindow();
            });
            return;
        }
        main.asyncAfter(kStartRetryDelay, [weak, attempt, session] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(session)) return;
            QXLogger::log(OSLogType::Error, "makeSceneAndStartCapture retry " + std::to_string(attempt) + " times");
            if (attempt < kMaxStartAttempts) return self->attemptStart(attempt + 1, session);
            // Nothing captures: the pipeline must not look connected.
            QXLogger::log(OSLogType::Error, "makeSceneAndStartCapture gave up, tearing down");
            self->disconnect();
        });
    });
}

// Decision order: a defined dummy with a virtual display wins. With no built-in and no external
// display, only a connected replacement can be captured. Tags 2 and 3 take the physical display.
// Tag 7 tests the narrow built-in case. Then, with a built-in display, the extend-mode test
// applies.
QXPipeLineManager::CaptureTarget QXPipeLineManager::captureTarget(const std::optional<QXDefinedDummy>& defined) {
    if (defined && defined->dummy) return CaptureTarget::dummy;
    // A replacement whose virtual display could not be made (the platform
    // makes none) is no display to capture: the physical one is taken instead.
    const auto& replacement = DummyManager::replacementDummy();
    const bool hasReplacement = replacement && replacement->dummy && replacement->dummy->isConnected;
    const auto builtIn = DisplayManager::builtInDisplay();
    if (!builtIn && DisplayManager::externalDisplays().empty())
        return hasReplacement ? CaptureTarget::replacementDummy : CaptureTarget::none;
    const std::uint8_t tag = QXDumyLayoutManager::selectedGroupTag();
    auto extendedTest = [&] {
        // Reads as (extend mode && hasReplacement) ? replacement : physical. For example, tag 5
        // with a built-in display, extend mode on and a connected replacement gives
        // replacementDummy; with extend mode off it gives physicalDisplay.
        return QXPreferences::shared()->isExtendMode() && hasReplacement ? CaptureTarget::replacementDummy
                                                                        : CaptureTarget::physicalDisplay;
    };
    if (tag == 2 || tag == 3) return CaptureTarget::physicalDisplay;
    if (tag == 7) {
        auto physical = DisplayManager::phsicalDisplay();
        if (physical && physical->width <= QXDumyLayoutManager::kPortraitMaxPhysicalWidth && builtIn)
            return extendedTest();
        return CaptureTarget::physicalDisplay;
    }
    if (!builtIn) return CaptureTarget::physicalDisplay;
    return extendedTest();
}

void QXPipeLineManager::startAllDisplayCapture(const std::vector<std::optional<QXDefinedDummy>>& defDummys,
                                               std::function<void(std::optional<platform::CaptureError>)> completion) {
    std::weak_ptr<QXPipeLineManager> weak = weak_from_this();
    // The session is read, not raised: this call belongs to the connection that is current now.
    const std::uint64_t session = session_;
    captureService_->shareableContent(
        false, true,
        [weak, defDummys, session, completion = std::move(completion)](platform::ShareableContentResult result) {
            auto self = weak.lock();
            if (!self) return;
            // Errors are passed on even for a stale session; the completion in attemptStart drops
            // them through isCurrent.
            if (auto* error = std::get_if<platform::CaptureError>(&result)) return completion(*error);
            // Torn down while the content loaded: that connection captures
            // nothing, as with an empty list.
            if (self->session_ != session) return completion(std::nullopt);
            self->availableDisplays = std::get<platform::ShareableContent>(result).displays;
            QXLogger::log(OSLogType::Info, "startAllDisplayCapture(defDummys:)");
            // One recorder is made for each defined dummy that has a target. The recorder field
            // keeps only the last one made, so stopRecorder reaches only that one; the others stop
            // through the session check in their frame block.
            for (const auto& defined : defDummys) {
                const CaptureTarget target = captureTarget(defined);
                if (target == CaptureTarget::none) continue;
                auto recorder = std::make_shared<ScreenRecorder>(self->captureService_, self->mainWindow_.lock());
                std::weak_ptr<QXPipeLineManager> owner = self;
                std::weak_ptr<ScreenRecorder> weakRecorder = recorder;
                recorder->frameUpdateBlock = [owner, weakRecorder, session](const CapturedFrame& frame) {
                    auto manager = owner.lock();
                    if (!manager) return;
                    if (manager->session_ != session) {
                        // A recorder of a connection already torn down (one the
                        // tear-down did not hold, or one that started after it)
                        // stops instead of capturing for nobody.
                        if (auto stale = weakRecorder.lock()) stale->stop();
                        return;
                    }
                    manager->handleFrame(frame);
                };
                recorder->failureBlock = [owner, session](const platform::CaptureError& error) {
                    auto manager = owner.lock();
                    if (manager && manager->isCurrent(session)) manager->captureFailed(error);
                };
                // A replacement target records the replacement dummy's display, not the defined
                // entry that led to it.
                std::optional<QXDefinedDummy> slot = target == CaptureTarget::replacementDummy
                                                         ? DummyManager::replacementDummy()
                                                         : defined;
                // The start is deferred to a later main-queue turn and dropped if the session has
                // changed by then.
                rt::Runtime::current().main().async([owner, recorder, slot, target, session] {
                    auto manager = owner.lock();
                    if (manager && manager->session_ == session) manager->startRecorder(recorder, slot, target);
                });
                self->recorder = recorder;
            }
            // Reports success even when every entry was skipped and no recorder was made.
            completion(std::nullopt);
        });
}

// The display ID comes from the physical display or from the dummy, and is looked up in the
// content that startAllDisplayCapture read. If nothing matches, the recorder is never started and
// nothing is logged.
void QXPipeLineManager::startRecorder(const std::shared_ptr<ScreenRecorder>& recorder,
                                      const std::optional<QXDefinedDummy>& defined, CaptureTarget target) {
    std::uint32_t displayID = 0;
    if (target == CaptureTarget::physicalDisplay) {
        auto physical = DisplayManager::phsicalDisplay();
        if (!physical) return;
        displayID = physical->identifier;
    } else {
        if (!defined || !defined->dummy) return;
        displayID = defined->dummy->displayIdentifier;
    }
    for (const auto& display : availableDisplays) {
        if (display.displayID != displayID) continue;
        recorder->setSelectedDisplay(display);
        recorder->start();
        return;
    }
}

void QXPipeLineManager::captureFailed(const platform::CaptureError& error) {
    // Disconnecting first makes isCurrent false, so later failures of this session are ignored
    // before the notification goes out.
    disconnect();
    rt::Runtime::current().notificationCenter().post(kCaptureFailedNotification, nullptr,
                                                     rt::Value::Dictionary{{kCaptureErrorKey, error.localizedDescription}});
}

void QXPipeLineManager::handleFrame(const CapturedFrame& frame) {
    // The local copies keep the player and the buffer alive through rendering and the full-screen
    // check, even if a tear-down resets depthVideoPlayer meanwhile.
    auto player = depthVideoPlayer;
    if (!player || !frame.imageBuffer) return;
    auto buffer = frame.imageBuffer;
    player->renderFrame(buffer, [buffer] { QXFullscreenTools::checkFullScreen(buffer->image); });
}

void QXPipeLineManager::delayShowGlassWindow() {
    QXLogger::log(OSLogType::Info, "delayShowGlassWindow()");
    configureDisplays();
    auto host = mainWindow_.lock();
    if (!host || !host->hasWindow()) {
        QXLogger::log(OSLogType::Error, "Main window not found");
        return;
    }
    if (depthVideoPlayer) {
        host->addToMainView(depthVideoPlayer->sbsView);
        host->makeKeyAndOrderFront();
    }
    moveMainWindowToGlass();
    // Only the full-screen toggle checks the session. The final-frame log one second later runs
    // for any session, as long as the window still exists.
    const std::uint64_t session = session_;
    std::weak_ptr<QXPipeLineManager> weak = weak_from_this();
    rt::Runtime::current().main().asyncAfter(kFullScreenToggleDelay, [weak, session] {
        auto self = weak.lock();
        if (!self || self->session_ != session) return;
        auto host = self->mainWindow_.lock();
        if (!host || !host->hasWindow()) return;
        host->toggleFullScreen();
        rt::Runtime::current().main().asyncAfter(kFinalFrameLogDelay, [weak] {
            auto self = weak.lock();
            if (!self) return;
            auto host = self->mainWindow_.lock();
            if (!host || !host->hasWindow()) return;
            QXLogger::log(OSLogType::Info, "Main Window final frame: " + describe(host->windowFrame()));
        });
    });
}

void QXPipeLineManager::moveMainWindowToGlass() {
    QXLogger::log(OSLogType::Info, "moveMainWindowToGlass()");
    unmirrorGlassDisplay(*displays_);
    auto host = mainWindow_.lock();
    std::optional<Screen> screen;
    if (auto glass = DisplayManager::glassDisplay()) screen = screenForDisplayID(displays_, glass);
    if (screen && host && host->hasWindow()) {
        const auto visible = screen->visibleFrame();
        // The centre of the visible frame becomes the window's origin, not its centre: a visible
        // frame (0, 0, 1920, 1080) gives (960, 540).
        const platform::DisplayPoint origin{visible.x + visible.width * 0.5, visible.y + visible.height * 0.5};
        host->setFrameOrigin(origin);
        QXLogger::log(OSLogType::Info, "Set main window origin to " + describe(origin));
    } else {
        QXLogger::log(OSLogType::Info, "Quorix Dislay not found");
    }
}

void QXPipeLineManager::reFreshAllLayout() {
    QXLogger::log(OSLogType::Info, "reFreshAllLayout()");
    tearDown();
    // The tear-down above has already moved session_ on, so the snapshot below names this refresh,
    // and a later tear-down or start cancels it.
    if (auto host = mainWindow_.lock(); host && host->hasWindow()) host->makeKeyAndOrderFront();
    std::weak_ptr<QXPipeLineManager> weak = weak_from_this();
    // Unless another tear-down (the glasses unplugged) comes first.
    const std::uint64_t session = session_;
    rt::Runtime::current().main().async([weak, session] {
        auto self = weak.lock();
        if (self && self->session_ == session) self->showDummys();
    });
}

void QXPipeLineManager::stopRecorder() {
    std::weak_ptr<QXPipeLineManager> weak = weak_from_this();
    // Deferred to the main queue, so it stops whichever recorder the field holds when the turn
    // comes.
    rt::Runtime::current().main().async([weak] {
        auto self = weak.lock();
        if (!self || !self->recorder) return;
        auto stopping = self->recorder;
        // Also a recorder whose start is still under way: it begins no stream.
        stopping->stop();
        // The field is cleared only if it still holds the recorder that was just stopped.
        if (self->recorder == stopping) self->recorder.reset();
    });
}

void QXPipeLineManager::tearDown() {
    // Raising the count first voids every waiting step of the old connection; resetting the player
    // also makes isCurrent false for it.
    ++session_;
    DummyManager::disconnectAllDummys();
    stopRecorder();
    depthVideoPlayer.reset();
    auto host = mainWindow_.lock();
    if (!host || !host->hasWindow()) return;
    // A window wider than 700 counts as full screen and is toggled back first: 1920 is toggled,
    // 700 is not.
    if (host->windowFrame().width > kFullScreenMinimumWidth) host->toggleFullScreen();
    host->removeContentSubviews();
    host->close();
}
