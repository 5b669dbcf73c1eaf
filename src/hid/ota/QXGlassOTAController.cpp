/*
 * Coordinates a whole glasses update. It reads the glasses' mode from the connected product ID,
 * validates the images, and if needed sends the glasses into boot mode and polls until they show
 * up there. The MCU transfer runs in boot mode; after it succeeds the glasses are sent back to
 * application mode and polled again, then the 7911 update starts, followed by the OSD transfer
 * when OSD data was given. In application mode with no MCU update due, the run starts at the 7911
 * stage. Each util reports through delegate methods that drop it and either start the next stage
 * or end the run, and ended_ lets only the first outcome through.
 */
#include "hid/ota/QXGlassOTAController.h"

#include "hid/QXGlass.h"
#include "hid/QXHIDManager.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDPackage.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "services/QXLogger.h"

namespace {

// Shares of the bar: with OSD data the MCU and the 7911 fill it to 0.8 and
// 0.9 and the OSD transfer the rest; without, to 0.9 and 1.0.
constexpr float kMCUShareWithOSD = 0.8f;
constexpr float kMCUShare = 0.9f;
// The 7911 adds 0.1 on top of the MCU share when both run. When it runs alone it takes 0.9 with
// OSD data, or the whole bar without.
constexpr float k7911ShareAfterMCU = 0.1f;
constexpr float k7911ShareWithOSD = 0.9f;
constexpr float k7911Share = 1.0f;

// Sends a frame of the given type with an empty payload, used here for the mode-switch commands.
void sendFrame(QXHIDMsgType type) {
    QXHIDManager::shared()->sendData(QXHIDPackage(rawValue(type), {}).serialize());
}

void logEvent(const char* name) { analyticsEvents().logEventWithName(name, {}); }

}  // namespace

QXGlassOTAController::QXGlassOTAController(std::vector<std::uint8_t> firmwareData_,
                                           std::optional<std::vector<std::uint8_t>> osdData_)
    : firmwareData(std::move(firmwareData_)), osdData(std::move(osdData_)) {}

QXGlassOTAController::~QXGlassOTAController() {
    if (mcuOTAUtil) mcuOTAUtil->cancel();
    if (glass7911OTAUtil) glass7911OTAUtil->cancel();
    if (osdOTAUtil) osdOTAUtil->cancel();
}

// A product ID found among the known glasses gives a valid mode, and an odd ID means application
// mode: pid 5 is application, pid 4 is boot. Otherwise the error is logged and a
// default-constructed GlassMode is returned.
QXGlassOTAController::GlassMode QXGlassOTAController::lookUpGlassMode() const {
    const int pid = QXHIDManager::shared()->productID();
    for (const auto& glass : QXGlass::shared()->glasses) {
        if (glass.pid == pid) return GlassMode{true, pid % 2 == 1};
    }
    OTALogger::log(OSLogType::Error, "Invalid glass pid: " + std::to_string(pid));
    return GlassMode{};
}

void QXGlassOTAController::startUpdate() {
    checkGlassMode(lookUpGlassMode());
}

void QXGlassOTAController::checkGlassMode(GlassMode mode) {
    // An unknown product ends the run before anything is sent.
    if (!mode.isValid) {
        OTALogger::log(OSLogType::Error, "startUpdate() checkGlassMode isValid is false, quit update");
        reportFailure();
        return;
    }
    // Nothing goes to the glasses, not even a jump, unless every image that
    // is to be sent is whole: an empty or cut download ends here.
    if (osdData && !QXGlassOSDUtil::isValidData(*osdData)) {
        OTALogger::log(OSLogType::Error, "startUpdate() OSD data of " + std::to_string(osdData->size()) +
                                             " bytes cannot be sent, quit update");
        reportFailure();
        return;
    }
    // In application mode with no MCU update due, the run goes straight to the 7911 stage, and the
    // firmware image is never checked.
    if (mode.isApplication) {
        mcuOTAAvailable = QXGlass::shared()->checkMCUUpdateAvailable();
        if (!mcuOTAAvailable) {
            start7911Update();
            return;
        }
    }
    // This point is reached in boot mode, or in application mode when an MCU update is due.
    if (!QXGlassMCUUtil::isValidImage(firmwareData)) {
        OTALogger::log(OSLogType::Error, "startUpdate() firmware image of " + std::to_string(firmwareData.size()) +
                                             " bytes cannot be sent, quit update");
        reportFailure();
        return;
    }
    if (mode.isApplication) {
        sendFrame(QXHIDMsgType::jumpToBoot);
        // Polls the mode up to kJumpCheckTimes times, waiting kJumpCheckInterval between checks.
        checkJumpToBoot(kJumpCheckTimes);
    } else {
        startMCUUpdate();
    }
}

void QXGlassOTAController::checkJumpToBoot(int times) {
    // A run that already ended elsewhere stops polling.
    if (ended_) return;
    // times drops by one per check. At 0 the glasses never showed up in boot mode and the run
    // fails.
    if (times < 1) {
        OTALogger::log(OSLogType::Error, "switch mode to BOOT timeout, glasss OTA failed");
        reportFailure();
        return;
    }
    OTALogger::log(OSLogType::Info, "checkJumpToBoot, " + std::to_string(times) + " times left");
    const GlassMode mode = lookUpGlassMode();
    std::weak_ptr<QXGlassOTAController> weak = weak_from_this();
    auto& main = rt::Runtime::current().main();
    if (mode.isValid && !mode.isApplication) {
        // The MCU transfer starts on a later main-queue turn, and only if the controller is still
        // alive and the run is not over by then.
        main.async([weak] {
            auto self = weak.lock();
            if (!self || self->ended_) return;
            OTALogger::log(OSLogType::Info, "switch mode to BOOT successfully.");
            self->startMCUUpdate();
        });
        return;
    }
    // The retry holds a weak reference, so destroying the controller stops the polling.
    main.asyncAfter(kJumpCheckInterval, [weak, times] {
        if (auto self = weak.lock()) self->checkJumpToBoot(times - 1);
    });
}

// Mirrors checkJumpToBoot: it waits for application mode after the MCU transfer, then starts the
// 7911 update.
void QXGlassOTAController::checkJumpToApp(int times) {
    if (ended_) return;
    if (times < 1) {
        OTALogger::log(OSLogType::Error, "switch mode to APP timeout, glasss OTA failed");
        reportFailure();
        return;
    }
    const GlassMode mode = lookUpGlassMode();
    std::weak_ptr<QXGlassOTAController> weak = weak_from_this();
    auto& main = rt::Runtime::current().main();
    if (mode.isValid && mode.isApplication) {
        main.async([weak] {
            auto self = weak.lock();
            if (!self || self->ended_) return;
            OTALogger::log(OSLogType::Info, "switch mode to App successfully.");
            self->start7911Update();
        });
        return;
    }
    main.asyncAfter(kJumpCheckInterval, [weak, times] {
        if (auto self = weak.lock()) self->checkJumpToApp(times - 1);
    });
}

void QXGlassOTAController::startMCUUpdate() {
    // Each stage util gets the controller as its delegate, so its reports come back to the methods
    // below. shared_from_this requires the controller to be owned by a shared_ptr.
    mcuOTAUtil = QXGlassMCUUtil::make(firmwareData);
    mcuOTAUtil->delegate = std::static_pointer_cast<QXGlassMCUUtilDelegate>(shared_from_this());
    mcuOTAUtil->startUpdate();
}

void QXGlassOTAController::start7911Update() {
    glass7911OTAUtil = QXGlass7911OTAUtil::make();
    glass7911OTAUtil->delegate = std::static_pointer_cast<QXGlass7911OTAUtilDelegate>(shared_from_this());
    glass7911OTAUtil->startUpdate();
}

void QXGlassOTAController::startOSDUpdate() {
    // Called only from glass7911UpdateDidSucceed, after osdData has been checked to hold a value.
    osdOTAUtil = QXGlassOSDUtil::make(*osdData);
    osdOTAUtil->delegate = std::static_pointer_cast<QXGlassOSDUtilDelegate>(shared_from_this());
    osdOTAUtil->startUpdate();
}

// Detaches and cancels a util so it sends no more reports, then clears the member. The queued task
// keeps the object itself alive until a later turn.
template <class Util>
void QXGlassOTAController::drop(std::shared_ptr<Util>& util) {
    if (!util) return;
    util->delegate.reset();
    util->cancel();
    // The util may be the caller on the stack: it is released on a later turn.
    rt::Runtime::current().main().async([released = std::move(util)] {});
    util.reset();
}

// MARK: - MCU

void QXGlassOTAController::updateDidSucceed() {
    // The MCU util is dropped before the jump back to application mode is sent.
    drop(mcuOTAUtil);
    sendFrame(QXHIDMsgType::jumpToApp);
    checkJumpToApp(kJumpCheckTimes);
    logEvent("OTAMCUSucceed");
}

void QXGlassOTAController::updateDidFailed() {
    drop(mcuOTAUtil);
    reportFailure();
    OTALogger::log(OSLogType::Error, "updateDidFailed() glasss OTA failed.");
    logEvent("OTAMCUFailed");
}

void QXGlassOTAController::mcuUpdateProgress(float fraction) {
    // Example: with OSD data, the MCU half done gives 0.5 × 0.8 = 0.4.
    reportProgress(fraction * (osdData ? kMCUShareWithOSD : kMCUShare));
}

// MARK: - 7911

void QXGlassOTAController::glass7911UpdateDidSucceed() {
    drop(glass7911OTAUtil);
    logEvent("OTA7911Succeed");
    // With OSD data the run continues, and only the end of the OSD stage reports success.
    if (osdData) {
        startOSDUpdate();
        return;
    }
    reportSuccess();
    OTALogger::log(OSLogType::Info, "glass7911UpdateDidSucceed() glasss OTA succceeded.");
}

void QXGlassOTAController::glass7911UpdateDidFailed() {
    drop(glass7911OTAUtil);
    reportFailure();
    OTALogger::log(OSLogType::Error, "glass7911UpdateDidFailed() glasss OTA failed.");
    logEvent("OTA7911Failed");
}

void QXGlassOTAController::glass7911UpdateProgress(float fraction) {
    float progress;
    // Example: the MCU ran, OSD data is present and the 7911 is at 0.5, which gives 0.5 × 0.1 +
    // 0.8 = 0.85.
    if (mcuOTAAvailable) {
        progress = fraction * k7911ShareAfterMCU + (osdData ? kMCUShareWithOSD : kMCUShare);
    } else {
        progress = fraction * (osdData ? k7911ShareWithOSD : k7911Share);
    }
    reportProgress(progress);
}

// MARK: - OSD

void QXGlassOTAController::osdUpdateDidSucceed() {
    drop(osdOTAUtil);
    reportSuccess();
    OTALogger::log(OSLogType::Info, "osdUpdateDidSucceed() glasss OTA succceeded.");
    logEvent("OTAOSDSucceed");
}

void QXGlassOTAController::osdUpdateDidFailed() {
    drop(osdOTAUtil);
    reportFailure();
    OTALogger::log(OSLogType::Error, "osdUpdateDidFailed() glasss OTA failed.");
    logEvent("OTAOSDFailed");
}

// The OSD util already scales its values to between 0.9 and 1.0, so they pass through unchanged.
void QXGlassOTAController::osdUpdateProgress(float progress) { reportProgress(progress); }

// MARK: - Screen

void QXGlassOTAController::reportProgress(float progress) {
    // Progress after the run has ended is dropped, so a late util report cannot move the bar after
    // success or failure.
    if (ended_) return;
    if (auto target = delegate.lock()) target->otaControllerDidUpdateProgress(progress);
}

void QXGlassOTAController::reportSuccess() {
    // ended_ makes success and failure mutually exclusive, each reported at most once.
    if (ended_) return;
    ended_ = true;
    if (auto target = delegate.lock()) target->otaControllerDidSucceed();
}

void QXGlassOTAController::reportFailure() {
    // The same flag keeps a second failure, or a failure after success, from reaching the
    // delegate.
    if (ended_) return;
    ended_ = true;
    if (auto target = delegate.lock()) target->otaControllerDidFail();
}
