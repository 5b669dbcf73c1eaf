#include "hid/ota/QXGlassMCUUtil.h"

#include "hid/QXHIDMsgType.h"
#include "hid/QXUserInfo.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "services/QXLogger.h"
#include "services/QXRetryer.h"

QXGlassMCUUtil::QXGlassMCUUtil(std::vector<std::uint8_t> data) : firmwareData(std::move(data)) {}

QXGlassMCUUtil::~QXGlassMCUUtil() { cancel(); }

void QXGlassMCUUtil::cancel() {
    ended_ = true;
    if (retryer_) retryer_->invalidate();
    retryer_.reset();
    // Removed by hand: a cancelled update takes no further messages, though
    // its owner may keep it for a while.
    token0.remove();
    token1.remove();
}

void QXGlassMCUUtil::startUpdate() {
    OTALogger::log(OSLogType::Info, "MCU: startUpdate()");
    analyticsEvents().logEventWithName("GlassMCUStartUpdate", {});
    // Nothing that is not a whole image goes to the glasses.
    if (!isValidImage(firmwareData)) {
        OTALogger::log(OSLogType::Error, "MCU: firmware image of " + std::to_string(firmwareData.size()) +
                                             " bytes is too short, not sent.");
        handleOTAFailure();
        return;
    }
    const std::vector<std::uint8_t> header(firmwareData.begin(), firmwareData.begin() + kHeaderSize);
    sendFrame(QXHIDMsgType::glassUpdateStart, header);
    offset = kHeaderSize;
    // A lost start frame or acknowledgement would leave the update waiting
    // for ever: the start frame is repeated like a chunk, and the transfer
    // fails when it stays unanswered.
    guard(kChunkRetryLimit, kChunkRetryInterval,
          [header](QXGlassMCUUtil&) { sendFrame(QXHIDMsgType::glassUpdateStart, header); });
}

void QXGlassMCUUtil::sendPayload() {
    transmitPayload();
    guard(kChunkRetryLimit, kChunkRetryInterval, [](QXGlassMCUUtil& self) { self.transmitPayload(); });
}

void QXGlassMCUUtil::transmitPayload() { sendFrame(QXHIDMsgType::glassUpdateTransmit, chunk()); }

void QXGlassMCUUtil::sendNextPayload() {
    if (!sendNextChunk()) return;
    if (auto target = delegate.lock()) {
        target->mcuUpdateProgress(static_cast<float>(offset) / static_cast<float>(firmwareData.size()));
    }
    OTALogger::log(OSLogType::Debug,
                   "MCU: " + std::to_string(offset) + "/" + std::to_string(firmwareData.size()) + " sent.");
}

void QXGlassMCUUtil::sendFinishFrame() { sendFrame(QXHIDMsgType::glassUpdateFinish, {}); }

void QXGlassMCUUtil::_sendFinishingMessage() {
    OTALogger::log(OSLogType::Info, "MCU: _sendFinishingMessage()");
    sendFinishFrame();
    guard(kFinishRetryLimit, kFinishRetryInterval, [](QXGlassMCUUtil& self) {
        OTALogger::log(OSLogType::Info, "MCU: _sendFinishingMessage()");
        self.sendFinishFrame();
    });
}

void QXGlassMCUUtil::onOTAMessage(const rt::Notification& notification) {
    if (ended_) return;
    const auto info = userInfoAsStringAnyDictionary(notification.userInfo);
    if (!info) return;
    if (const auto ack = intValue(*info, "StartUpdateACK")) {
        if (*ack == 0) {
            sendPayload();
        } else {
            OTALogger::log(OSLogType::Error, "StartUpdateACK is " + std::to_string(*ack));
            handleOTAFailure();
        }
    } else if (const auto ack = intValue(*info, "UpdateTransmitACK")) {
        if (*ack == 0) {
            sendNextPayload();
        } else {
            chunkRefused("MCU: resendPayload()");
        }
    } else if (const auto ack = intValue(*info, "UpdateFinishACK")) {
        if (*ack != 0) {
            OTALogger::log(OSLogType::Error, "UpdateFinishACK is " + std::to_string(*ack));
            handleOTAFailure();
            return;
        }
        OTALogger::log(OSLogType::Info, "MCU: Update succeed.");
        analyticsEvents().logEventWithName("GlassMCUUpdateSucceed", {});
        auto target = delegate.lock();
        end();
        // The whole image is in: the bar reaches its end before the
        // coordinator moves on (and forgets this transfer).
        if (target) {
            target->mcuUpdateProgress(1.0f);
            target->updateDidSucceed();
        }
    }
}

void QXGlassMCUUtil::handleOTAFailure() {
    if (ended_) return;
    end();
    OTALogger::log(OSLogType::Error, "MCU: handleOTAFailure()");
    analyticsEvents().logEventWithName("GlassMCUUpdateFailure", {});
    if (auto target = delegate.lock()) target->updateDidFailed();
}
