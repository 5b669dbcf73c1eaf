#include "hid/ota/QXGlassMCUUtil.h"

#include <algorithm>

#include "hid/QXHIDManager.h"
#include "hid/QXHIDMsgType.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXHIDPackage.h"
#include "hid/QXUserInfo.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "services/QXLogger.h"
#include "services/QXRetryer.h"

namespace {

void sendFrame(QXHIDMsgType type, const std::vector<std::uint8_t>& payload) {
    QXHIDManager::shared()->sendData(QXHIDPackage(rawValue(type), payload).serialize());
}

std::optional<std::int64_t> intValue(const std::map<std::string, rt::Value>& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    return it->second.asInt();
}

}  // namespace

std::shared_ptr<QXGlassMCUUtil> QXGlassMCUUtil::make(std::vector<std::uint8_t> firmwareData) {
    std::shared_ptr<QXGlassMCUUtil> util(new QXGlassMCUUtil(std::move(firmwareData)));
    util->addObservers();
    return util;
}

QXGlassMCUUtil::QXGlassMCUUtil(std::vector<std::uint8_t> data) : firmwareData(std::move(data)) {}

QXGlassMCUUtil::~QXGlassMCUUtil() { cancel(); }

void QXGlassMCUUtil::addObservers() {
    std::weak_ptr<QXGlassMCUUtil> weak = weak_from_this();
    auto& center = rt::Runtime::current().notificationCenter();
    token0 = center.addObserver(qxnotification::QXReceiveGlassOTAMessageNotification,
                                [weak](const rt::Notification& notification) {
                                    if (auto self = weak.lock()) self->onOTAMessage(notification);
                                });
    token1 = center.addObserver(qxnotification::QXBLEWriteErrorNotification, [weak](const rt::Notification&) {
        auto self = weak.lock();
        if (!self || self->ended_) return;
        OTALogger::log(OSLogType::Error, "QXBLEWriteErrorNotification");
        self->handleOTAFailure();
    });
}

void QXGlassMCUUtil::cancel() {
    ended_ = true;
    if (retryer_) retryer_->invalidate();
    retryer_.reset();
    // Removed by hand: a cancelled update takes no further messages, though
    // its owner may keep it for a while.
    token0.remove();
    token1.remove();
}

void QXGlassMCUUtil::guard(int limit, double interval, std::function<void(QXGlassMCUUtil&)> resend) {
    std::weak_ptr<QXGlassMCUUtil> weak = weak_from_this();
    auto retryer = QXRetryer::make(
        [weak, resend = std::move(resend)] {
            if (auto self = weak.lock(); self && !self->ended_) resend(*self);
        },
        [weak] {
            if (auto self = weak.lock()) self->handleOTAFailure();
        });
    retryer->limit = limit;
    retryer->retryCount = limit;
    retryer->interval = interval;
    retryer->notificationName = qxnotification::QXReceiveGlassOTAMessageNotification;
    if (retryer_) retryer_->invalidate();
    retryer_ = std::move(retryer);
    retryer_->start();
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

void QXGlassMCUUtil::transmitPayload() {
    const std::size_t end = std::min(offset + payloadSize, firmwareData.size());
    const std::size_t begin = std::min(offset, end);
    sendFrame(QXHIDMsgType::glassUpdateTransmit,
              std::vector<std::uint8_t>(firmwareData.begin() + static_cast<std::ptrdiff_t>(begin),
                                        firmwareData.begin() + static_cast<std::ptrdiff_t>(end)));
}

void QXGlassMCUUtil::sendNextPayload() {
    const std::size_t next = offset + payloadSize;
    if (next >= firmwareData.size()) {
        _sendFinishingMessage();
        offset = 0;
        return;
    }
    offset = next;
    sendPayload();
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
        } else if (retryCount > maxRetryLimit - 1) {
            handleOTAFailure();
        } else {
            ++retryCount;
            OTALogger::log(OSLogType::Error, "MCU: resendPayload()");
            sendPayload();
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
        finish();
        // The whole image is in: the bar reaches its end before the
        // coordinator moves on (and forgets this transfer).
        if (target) {
            target->mcuUpdateProgress(1.0f);
            target->updateDidSucceed();
        }
    }
}

void QXGlassMCUUtil::finish() {
    ended_ = true;
    if (retryer_) retryer_->invalidate();
    retryer_.reset();
}

void QXGlassMCUUtil::handleOTAFailure() {
    if (ended_) return;
    finish();
    OTALogger::log(OSLogType::Error, "MCU: handleOTAFailure()");
    analyticsEvents().logEventWithName("GlassMCUUpdateFailure", {});
    if (auto target = delegate.lock()) target->updateDidFailed();
}
