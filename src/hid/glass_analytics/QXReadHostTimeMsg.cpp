/*
 * Parses the host-time reply and posts its 32-bit value under "timestamp", the key the analytics
 * manager's permanent observer looks for.
 */
#include "hid/glass_analytics/QXReadHostTimeMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXReadHostTimeMsg> QXReadHostTimeMsg::init(const QXHIDPackage& package) {
    // The value fills offsets 1 to 4, so at least 5 bytes are needed.
    if (!validatePayload(package.payload) || package.payload.size() < 5) return std::nullopt;
    QXReadHostTimeMsg message;
    message.timestamp = qxhidrule::uint32LE(package.payload, 1);
    return message;
}

void QXReadHostTimeMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ", didReceived()");
    postOnMainQueue(qxnotification::QXGlassAnalyticsNotification, {{"timestamp", static_cast<std::int64_t>(timestamp)}});
}
