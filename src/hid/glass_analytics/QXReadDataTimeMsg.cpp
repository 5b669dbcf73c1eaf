/*
 * Parses the data-time reply into three 32-bit counters and posts them for the analytics manager
 * under the keys "2DTime", "3DTime" and "totalTime".
 */
#include "hid/glass_analytics/QXReadDataTimeMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXReadDataTimeMsg> QXReadDataTimeMsg::init(const QXHIDPackage& package) {
    // The values sit at offsets 1, 5 and 9, so 13 bytes are needed; byte 0 is not read.
    if (!validatePayload(package.payload) || package.payload.size() < 13) return std::nullopt;
    QXReadDataTimeMsg message;
    message._2DTime = qxhidrule::uint32LE(package.payload, 1);
    message._3DTime = qxhidrule::uint32LE(package.payload, 5);
    message.totalTime = qxhidrule::uint32LE(package.payload, 9);
    return message;
}

void QXReadDataTimeMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ", didReceived()");
    // Each value is widened to int64 so that userInfoAsStringIntDictionary accepts it.
    postOnMainQueue(qxnotification::QXGlassAnalyticsNotification, {{"2DTime", static_cast<std::int64_t>(_2DTime)}, {"3DTime", static_cast<std::int64_t>(_3DTime)}, {"totalTime", static_cast<std::int64_t>(totalTime)}});
}
