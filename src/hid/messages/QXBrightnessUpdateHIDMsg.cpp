/*
 * Reads a brightness notice byte and reports it to listeners exactly as a get-brightness reply
 * would, with the same notification and key.
 */
#include "hid/messages/QXBrightnessUpdateHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXBrightnessUpdateHIDMsg> QXBrightnessUpdateHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::noticeByte(package.payload);
    // When noticeByte finds no value, no message is made.
    if (!value) return std::nullopt;
    QXBrightnessUpdateHIDMsg message;
    message.brightness = *value;
    return message;
}

void QXBrightnessUpdateHIDMsg::didReceived() const {
    postOnMainQueue(qxnotification::QXBrightnessReceivedNotification, {{"brightness", static_cast<int>(brightness)}});
}
