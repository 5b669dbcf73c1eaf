#include "hid/messages/QXOSDStartUpdateMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXOSDStartUpdateMsg> QXOSDStartUpdateMsg::init(const QXHIDPackage& package) {
    // Only the first byte counts; an empty acknowledgement reads as a refusal.
    QXOSDStartUpdateMsg message;
    message.ack = package.payload.empty() ? 1 : package.payload[0];
    return message;
}

void QXOSDStartUpdateMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": response received");
    postOnMainQueue(qxnotification::QXReceiveGlassOTAMessageNotification, {{"OSDStartUpdateACK", static_cast<int>(ack)}});
}
