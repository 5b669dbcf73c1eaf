/*
 * Parses the use-data reply into six 32-bit counters and posts them under the key names the
 * analytics manager gathers into click_data.
 */
#include "hid/glass_analytics/QXReadUseDataTimeMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXReadUseDataTimeMsg> QXReadUseDataTimeMsg::init(const QXHIDPackage& package) {
    // Six 4-byte values starting at offset 1 end at byte 24, so 25 bytes are needed.
    if (!validatePayload(package.payload) || package.payload.size() < 25) return std::nullopt;
    QXReadUseDataTimeMsg message;
    message.keyPressTime = qxhidrule::uint32LE(package.payload, 1);
    message.plugInTime = qxhidrule::uint32LE(package.payload, 5);
    message.otaTime = qxhidrule::uint32LE(package.payload, 9);
    message._23DSwitchTime = qxhidrule::uint32LE(package.payload, 13);
    message.displayFilmTime = qxhidrule::uint32LE(package.payload, 17);
    message.imuOpenTime = qxhidrule::uint32LE(package.payload, 21);
    return message;
}

void QXReadUseDataTimeMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ", didReceived()");
    // All six keys go out in one notification, so onCollect fills clickData_ from this single
    // reply; each value is widened to int64 for the integer reader.
    postOnMainQueue(qxnotification::QXGlassAnalyticsNotification, {{"keyPressTime", static_cast<std::int64_t>(keyPressTime)}, {"plugInTime", static_cast<std::int64_t>(plugInTime)}, {"otaTime", static_cast<std::int64_t>(otaTime)}, {"_23DSwitchTime", static_cast<std::int64_t>(_23DSwitchTime)}, {"displayFilmTime", static_cast<std::int64_t>(displayFilmTime)}, {"imuOpenTime", static_cast<std::int64_t>(imuOpenTime)}});
}
