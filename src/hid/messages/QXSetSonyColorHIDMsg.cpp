/*
 * Parses the colour reply as one byte through the shared rule. On receipt it logs the new value at
 * info level and posts nothing.
 */
#include "hid/messages/QXSetSonyColorHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXSetSonyColorHIDMsg> QXSetSonyColorHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::byteReply(package.payload);
    if (!value) return std::nullopt;
    QXSetSonyColorHIDMsg message;
    message.value = *value;
    return message;
}

void QXSetSonyColorHIDMsg::didReceived() const {
    QXLogger::log(OSLogType::Info, std::string(typeName()) + ": value changed to " + std::to_string(value) + ")");
}
