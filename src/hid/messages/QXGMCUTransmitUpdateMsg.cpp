/*
 * Keeps the first byte of the update-transmit acknowledgement, logs its arrival and posts it on
 * the main queue.
 */
#include "hid/messages/QXGMCUTransmitUpdateMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGMCUTransmitUpdateMsg> QXGMCUTransmitUpdateMsg::init(const QXHIDPackage& package) {
    // Only the first byte counts; an empty acknowledgement reads as a refusal.
    QXGMCUTransmitUpdateMsg message;
    message.ack = package.payload.empty() ? 1 : package.payload[0];
    return message;
}

void QXGMCUTransmitUpdateMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": response received");
    // The boot, MCU and OSD acknowledgements all post this one notification; the key, here
    // UpdateTransmitACK, tells which step answered.
    postOnMainQueue(qxnotification::QXReceiveGlassOTAMessageNotification, {{"UpdateTransmitACK", static_cast<int>(ack)}});
}
