/*
 * Reads the colour setting byte from the reply and only logs it in decimal; nothing is posted.
 */
#include "hid/messages/QXGetSonyColorHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGetSonyColorHIDMsg> QXGetSonyColorHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::byteReply(package.payload);
    // No message when byteReply finds no value.
    if (!value) return std::nullopt;
    QXGetSonyColorHIDMsg message;
    message.value = *value;
    return message;
}

void QXGetSonyColorHIDMsg::didReceived() const {
    QXLogger::log(OSLogType::Info, std::string(typeName()) + ": value is " + std::to_string(value));
}
