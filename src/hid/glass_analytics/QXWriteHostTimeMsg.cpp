/*
 * Parses the glasses' reply to the write-host-time command into its timestamp and only logs its
 * arrival.
 */
#include "hid/glass_analytics/QXWriteHostTimeMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXWriteHostTimeMsg> QXWriteHostTimeMsg::init(const QXHIDPackage& package) {
    // Five bytes are needed: one leading byte, then the four timestamp bytes read from offset 1.
    if (!validatePayload(package.payload) || package.payload.size() < 5) return std::nullopt;
    QXWriteHostTimeMsg message;
    message.timestamp = qxhidrule::uint32LE(package.payload, 1);
    return message;
}

void QXWriteHostTimeMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ", didReceived()");
}
