/*
 * Parses the set-volume reply as one byte. A payload the shared rule rejects produces no message,
 * and receipt is only logged.
 */
#include "hid/messages/QXSetVolumeHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXSetVolumeHIDMsg> QXSetVolumeHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::byteReply(package.payload);
    if (!value) return std::nullopt;
    QXSetVolumeHIDMsg message;
    message.volume = *value;
    return message;
}

void QXSetVolumeHIDMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ", didReceived()");
}
