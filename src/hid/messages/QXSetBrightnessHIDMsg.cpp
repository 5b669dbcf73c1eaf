/*
 * Parses the brightness reply through the shared one-byte rule and only logs its arrival.
 */
#include "hid/messages/QXSetBrightnessHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXSetBrightnessHIDMsg> QXSetBrightnessHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::byteReply(package.payload);
    // A payload the rule rejects gives no message at all, not a brightness of 0.
    if (!value) return std::nullopt;
    QXSetBrightnessHIDMsg message;
    message.brightness = *value;
    return message;
}

void QXSetBrightnessHIDMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ", didReceived()");
}
