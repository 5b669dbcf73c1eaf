/*
 * Keeps the first byte of the OSD update-transmit acknowledgement, logs its arrival and posts it
 * on the main queue.
 */
#include "hid/messages/QXOSDTransmitUpdateMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXOSDTransmitUpdateMsg> QXOSDTransmitUpdateMsg::init(const QXHIDPackage& package) {
    // Only the first byte counts; an empty acknowledgement reads as a refusal.
    QXOSDTransmitUpdateMsg message;
    message.ack = package.payload.empty() ? 1 : package.payload[0];
    return message;
}

void QXOSDTransmitUpdateMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": response received");
    // The key, OSDUpdateTransmitACK, is what tells listeners of the shared OTA notification which
    // step answered.
    postOnMainQueue(qxnotification::QXReceiveGlassOTAMessageNotification, {{"OSDUpdateTransmitACK", static_cast<int>(ack)}});
}
