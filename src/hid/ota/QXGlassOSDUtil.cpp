/*
 * Runs the OSD data transfer on top of QXGlassOTATransfer. startUpdate only schedules begin after
 * kStartDelay; begin then validates the data, sends the start frame and hands its resend to guard.
 * Acknowledgements reaching onOTAMessage drive each chunk, then the finish frame, then a bounded
 * wait for the glasses' final result. finish calls end() and stops both local timers, and every
 * report path checks ended_, so the delegate gets at most one outcome.
 */
#include "hid/ota/QXGlassOSDUtil.h"

#include "hid/QXHIDMsgType.h"
#include "hid/QXUserInfo.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "services/QXLogger.h"
#include "services/QXRetryer.h"

namespace {

// These are the values of OSDUpdateSuccessACK: 3 is success and 1 is failure. Any other value is
// still taken as success and only logged differently.
constexpr std::int64_t kResultSuccess = 3;
constexpr std::int64_t kResultFailure = 1;
// This is the progress shown once the finish frame is acknowledged, leaving the last step to the
// result.
constexpr float kFinishedProgress = 0.99f;

}  // namespace

bool QXGlassOSDUtil::isValidData(const std::vector<std::uint8_t>& data) {
    constexpr std::size_t kChunk = 44;
    // Ceiling division counts the chunks: 100 bytes gives (100 + 43) / 44 = 3. The count must stay
    // within kMaxChunks so the 16-bit sequence number never wraps.
    return !data.empty() && (data.size() + kChunk - 1) / kChunk <= kMaxChunks;
}

QXGlassOSDUtil::QXGlassOSDUtil(std::vector<std::uint8_t> data) : firmwareData(std::move(data)) {}

// Cancelling on destruction stops the timers and removes both observers.
QXGlassOSDUtil::~QXGlassOSDUtil() { cancel(); }

// Ends the transfer and stops the start and result timers; the observers stay until cancel.
void QXGlassOSDUtil::finish() {
    end();
    if (startTimer_) startTimer_->invalidate();
    if (resultTimer_) resultTimer_->invalidate();
    startTimer_.reset();
    resultTimer_.reset();
}

void QXGlassOSDUtil::cancel() {
    finish();
    // Removed by hand: a cancelled update takes no further messages, though
    // its owner may keep it for a while.
    token0.remove();
    token1.remove();
}

// Progress reaches only a live delegate; a released one simply misses it.
void QXGlassOSDUtil::progress(float value) {
    if (auto target = delegate.lock()) target->osdUpdateProgress(value);
}

void QXGlassOSDUtil::startUpdate() {
    std::weak_ptr<QXGlassOSDUtil> weak = weak_from_this();
    // Nothing happens during the delay, not even validation. A cancel or failure during that time
    // keeps begin from running.
    startTimer_ = rt::Timer::schedule(rt::Runtime::current().main(), kStartDelay, false, [weak](rt::Timer&) {
        if (auto self = weak.lock(); self && !self->ended_) self->begin();
    });
}

void QXGlassOSDUtil::sendStartFrame() { sendFrame(QXHIDMsgType::osdUpdateStart, {}); }

void QXGlassOSDUtil::begin() {
    OTALogger::log(OSLogType::Info, "OSD: startUpdate()");
    analyticsEvents().logEventWithName("GlassOSDStartUpdate", {});
    // Invalid data fails here, after the delay, before any frame reaches the glasses.
    if (!isValidData(firmwareData)) {
        OTALogger::log(OSLogType::Error, "OSD: data of " + std::to_string(firmwareData.size()) +
                                             " bytes cannot be sent, not sent.");
        handleOTAFailure();
        return;
    }
    sendStartFrame();
    // The start frame's resend is handed to guard with kRetryLimit 5 and kRetryInterval 0.5 s, the
    // same settings the chunks use.
    guard(kRetryLimit, kRetryInterval, [](QXGlassOSDUtil& self) { self.sendStartFrame(); });
}

void QXGlassOSDUtil::sendPayload() {
    transmitPayload();
    guard(kRetryLimit, kRetryInterval, [](QXGlassOSDUtil& self) { self.transmitPayload(); });
}

void QXGlassOSDUtil::transmitPayload() {
    // Sequence numbers start at 1 and follow the offset. With 44-byte chunks, offset 88 gives
    // sequence 3, sent low byte first as 0x03 then 0x00.
    const auto sequence = static_cast<std::uint16_t>(offset / payloadSize + 1);
    std::vector<std::uint8_t> payload{static_cast<std::uint8_t>(sequence), static_cast<std::uint8_t>(sequence >> 8)};
    // The chunk's data follow the two sequence bytes, so a frame carries the chunk plus 2 bytes.
    const auto data = chunk();
    payload.insert(payload.end(), data.begin(), data.end());
    sendFrame(QXHIDMsgType::osdUpdateTransmit, payload);
}

void QXGlassOSDUtil::sendNextPayload() {
    // Nothing is reported when sendNextChunk returns false.
    if (!sendNextChunk()) return;
    const float fraction = static_cast<float>(offset) / static_cast<float>(firmwareData.size());
    // With payloadRatio 0.9 the bar moves from 0.9 to 0.99 as chunks go out. Half the data sent
    // gives 0.9 + 0.5 × 0.9 × 0.1 = 0.945.
    progress(payloadRatio + fraction * payloadRatio * 0.1f);
    OTALogger::log(OSLogType::Debug,
                   "OSD: " + std::to_string(offset) + "/" + std::to_string(firmwareData.size()) + " sent.");
}

void QXGlassOSDUtil::_sendFinishingMessage() {
    OTALogger::log(OSLogType::Info, "OSD: _sendFinishingMessage()");
    sendFrame(QXHIDMsgType::osdUpdateFinish, {});
    // The finish frame's resend uses kFinishRetryLimit 2 and kFinishRetryInterval 1 s.
    guard(kFinishRetryLimit, kFinishRetryInterval, [](QXGlassOSDUtil&) {
        OTALogger::log(OSLogType::Info, "OSD: _sendFinishingMessage()");
        sendFrame(QXHIDMsgType::osdUpdateFinish, {});
    });
}

void QXGlassOSDUtil::onOTAMessage(const rt::Notification& notification) {
    if (ended_) return;
    const auto info = userInfoAsStringAnyDictionary(notification.userInfo);
    if (!info) return;
    // Only one key is handled per notice, checked in this order.
    if (const auto ack = intValue(*info, "OSDStartUpdateACK")) {
        if (*ack == 0) {
            // The start was accepted, so the first chunk goes out with its own resend guard.
            sendPayload();
        } else {
            OTALogger::log(OSLogType::Error, "OSDStartUpdateACK is " + std::to_string(*ack));
            handleOTAFailure();
        }
    } else if (const auto ack = intValue(*info, "OSDUpdateTransmitACK")) {
        if (*ack == 0) {
            sendNextPayload();
        } else {
            // A refused chunk is handed to chunkRefused along with the log text for the resend.
            chunkRefused("OSD: resendPayload()");
        }
    } else if (const auto ack = intValue(*info, "OSDUpdateFinishACK")) {
        if (*ack != 0) {
            OTALogger::log(OSLogType::Error, "OSDUpdateFinishACK is " + std::to_string(*ack));
            handleOTAFailure();
            return;
        }
        // The finish is acknowledged but the data is not yet written, so the bar holds at 0.99
        // until the result arrives.
        progress(kFinishedProgress);
        // The result may never come (glasses unplugged while writing): the
        // wait is bounded so the update always ends.
        std::weak_ptr<QXGlassOSDUtil> weak = weak_from_this();
        // The timer holds only a weak reference. A result that arrives first ends the transfer
        // through succeed or handleOTAFailure, whose finish invalidates this timer.
        resultTimer_ = rt::Timer::schedule(rt::Runtime::current().main(), kResultTimeout, false, [weak](rt::Timer&) {
            auto self = weak.lock();
            if (!self || self->ended_) return;
            OTALogger::log(OSLogType::Error, "OSD: no update result within " +
                                                 std::to_string(static_cast<int>(kResultTimeout)) + " s");
            self->handleOTAFailure();
        });
    } else if (const auto ack = intValue(*info, "OSDUpdateSuccessACK")) {
        // Only 1 is a failure; 3 and any other value are taken as success.
        if (*ack == kResultFailure) {
            OTALogger::log(OSLogType::Error, "OSDUpdateSuccessACK is " + std::to_string(*ack));
            handleOTAFailure();
            return;
        }
        succeed(*ack);
    }
}

void QXGlassOSDUtil::succeed(std::int64_t ack) {
    // The delegate is locked before finish and then told of full progress and success after the
    // transfer has ended. The analytics event and the log follow the report.
    auto target = delegate.lock();
    finish();
    if (target) {
        target->osdUpdateProgress(1.0f);
        target->osdUpdateDidSucceed();
    }
    analyticsEvents().logEventWithName("GlassOSDUpdateSucceed", {});
    if (ack == kResultSuccess) {
        OTALogger::log(OSLogType::Info, "OSD: Update succeed with ack value 3");
    } else {
        OTALogger::log(OSLogType::Info, "OSD: Update succeed with unknown ack value " + std::to_string(ack));
    }
}

void QXGlassOSDUtil::handleOTAFailure() {
    // A failure that arrives after the transfer ended, from a late timer or notice, is dropped so
    // the delegate hears only one outcome.
    if (ended_) return;
    finish();
    OTALogger::log(OSLogType::Error, "OSD: handleOTAFailure()");
    analyticsEvents().logEventWithName("GlassOSDUpdateFailure", {});
    if (auto target = delegate.lock()) target->osdUpdateDidFailed();
}
