#include "hid/messages/QXGJumpToBootMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGJumpToBootMsg> QXGJumpToBootMsg::init(const QXHIDPackage& package) {
    // Only the first byte counts; an empty acknowledgement reads as a refusal.
    QXGJumpToBootMsg message;
    message.ack = package.payload.empty() ? 1 : package.payload[0];
    return message;
}

void QXGJumpToBootMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": response received");
    postOnMainQueue(qxnotification::QXReceiveGlassOTAMessageNotification, {{"JumpToBootACK", static_cast<int>(ack)}});
}
