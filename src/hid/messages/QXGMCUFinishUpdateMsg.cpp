#include "hid/messages/QXGMCUFinishUpdateMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGMCUFinishUpdateMsg> QXGMCUFinishUpdateMsg::init(const QXHIDPackage& package) {
    // Only the first byte counts; an empty acknowledgement reads as a refusal.
    QXGMCUFinishUpdateMsg message;
    message.ack = package.payload.empty() ? 1 : package.payload[0];
    return message;
}

void QXGMCUFinishUpdateMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": response received");
    postOnMainQueue(qxnotification::QXReceiveGlassOTAMessageNotification, {{"UpdateFinishACK", static_cast<int>(ack)}});
}
