#include "hid/messages/QXOSDUpdateSuccessMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXOSDUpdateSuccessMsg> QXOSDUpdateSuccessMsg::init(const QXHIDPackage& package) {
    // Only the first byte counts; an empty acknowledgement reads as a refusal.
    QXOSDUpdateSuccessMsg message;
    message.ack = package.payload.empty() ? 1 : package.payload[0];
    return message;
}

void QXOSDUpdateSuccessMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": response received");
    postOnMainQueue(qxnotification::QXReceiveGlassOTAMessageNotification, {{"OSDUpdateSuccessACK", static_cast<int>(ack)}});
}
