/*
 * Reads the display duty byte from the reply and logs it as a decimal number; nothing is posted to
 * listeners.
 */
#include "hid/messages/QXGetDisplayDutyHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGetDisplayDutyHIDMsg> QXGetDisplayDutyHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::byteReply(package.payload);
    // No message when byteReply finds no value.
    if (!value) return std::nullopt;
    QXGetDisplayDutyHIDMsg message;
    message.value = *value;
    return message;
}

void QXGetDisplayDutyHIDMsg::didReceived() const {
    QXLogger::log(OSLogType::Info, std::string(typeName()) + ": value is " + std::to_string(value));
}
