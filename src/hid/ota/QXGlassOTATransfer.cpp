#include "hid/ota/QXGlassOTATransfer.h"

#include <algorithm>

#include "hid/QXHIDManager.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXHIDPackage.h"
#include "hid/ota/QXGlassMCUUtil.h"
#include "hid/ota/QXGlassOSDUtil.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"
#include "services/QXRetryer.h"

template <class Transfer>
std::shared_ptr<Transfer> QXGlassOTATransfer<Transfer>::make(std::vector<std::uint8_t> firmwareData) {
    std::shared_ptr<Transfer> util(new Transfer(std::move(firmwareData)));
    util->addObservers();
    return util;
}

template <class Transfer>
void QXGlassOTATransfer<Transfer>::sendFrame(QXHIDMsgType type, const std::vector<std::uint8_t>& payload) {
    QXHIDManager::shared()->sendData(QXHIDPackage(rawValue(type), payload).serialize());
}

template <class Transfer>
std::optional<std::int64_t> QXGlassOTATransfer<Transfer>::intValue(const std::map<std::string, rt::Value>& info,
                                                                   const char* key) {
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    return it->second.asInt();
}

template <class Transfer>
void QXGlassOTATransfer<Transfer>::addObservers() {
    std::weak_ptr<Transfer> weak = this->weak_from_this();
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

template <class Transfer>
void QXGlassOTATransfer<Transfer>::guard(int limit, double interval, std::function<void(Transfer&)> resend) {
    std::weak_ptr<Transfer> weak = this->weak_from_this();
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
    retryer_ = retryer;
    retryer->start();
}

template <class Transfer>
void QXGlassOTATransfer<Transfer>::end() {
    ended_ = true;
    if (retryer_) retryer_->invalidate();
    retryer_.reset();
}

template <class Transfer>
std::vector<std::uint8_t> QXGlassOTATransfer<Transfer>::chunk() const {
    const auto& data = transfer().firmwareData;
    const std::size_t end = std::min(transfer().offset + transfer().payloadSize, data.size());
    const std::size_t begin = std::min(transfer().offset, end);
    return std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(begin),
                                     data.begin() + static_cast<std::ptrdiff_t>(end));
}

template <class Transfer>
bool QXGlassOTATransfer<Transfer>::sendNextChunk() {
    auto& self = transfer();
    const std::size_t next = self.offset + self.payloadSize;
    if (next >= self.firmwareData.size()) {
        self._sendFinishingMessage();
        self.offset = 0;
        return false;
    }
    self.offset = next;
    self.sendPayload();
    return true;
}

template <class Transfer>
void QXGlassOTATransfer<Transfer>::chunkRefused(const std::string& resendLine) {
    auto& self = transfer();
    if (self.retryCount >= self.maxRetryLimit) {
        self.handleOTAFailure();
        return;
    }
    ++self.retryCount;
    OTALogger::log(OSLogType::Error, resendLine);
    self.sendPayload();
}

template class QXGlassOTATransfer<QXGlassMCUUtil>;
template class QXGlassOTATransfer<QXGlassOSDUtil>;
