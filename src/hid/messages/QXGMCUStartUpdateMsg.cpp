#include "hid/messages/QXGMCUStartUpdateMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGMCUStartUpdateMsg> QXGMCUStartUpdateMsg::init(const QXHIDPackage& package) {
    // Only the first byte counts; an empty acknowledgement reads as a refusal.
    QXGMCUStartUpdateMsg message;
    message.ack = package.payload.empty() ? 1 : package.payload[0];
    return message;
}

void QXGMCUStartUpdateMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": response received");
    postOnMainQueue(qxnotification::QXReceiveGlassOTAMessageNotification, {{"StartUpdateACK", static_cast<int>(ack)}});
}
