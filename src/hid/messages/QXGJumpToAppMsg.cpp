#include "hid/messages/QXGJumpToAppMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGJumpToAppMsg> QXGJumpToAppMsg::init(const QXHIDPackage& package) {
    // Only the first byte counts; an empty acknowledgement reads as a refusal.
    QXGJumpToAppMsg message;
    message.ack = package.payload.empty() ? 1 : package.payload[0];
    return message;
}

void QXGJumpToAppMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": response received");
    postOnMainQueue(qxnotification::QXReceiveGlassOTAMessageNotification, {{"JumpToAppACK", static_cast<int>(ack)}});
}
