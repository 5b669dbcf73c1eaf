/*
 * Reads the brightness byte from the get-brightness reply, logs receipt and posts the value as an
 * int under "brightness" on the main queue.
 */
#include "hid/messages/QXGetBrightnessHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGetBrightnessHIDMsg> QXGetBrightnessHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::byteReply(package.payload);
    // If byteReply finds no value, init gives no message.
    if (!value) return std::nullopt;
    QXGetBrightnessHIDMsg message;
    message.brightness = *value;
    return message;
}

void QXGetBrightnessHIDMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ", didReceived()");
    postOnMainQueue(qxnotification::QXBrightnessReceivedNotification, {{"brightness", static_cast<int>(brightness)}});
}
