/*
 * Reads the 7911 version text, posts it under "version" on the main queue and logs it.
 */
#include "hid/messages/QXGet7911VersionMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGet7911VersionMsg> QXGet7911VersionMsg::init(const QXHIDPackage& package) {
    QXGet7911VersionMsg message;
    message.version = qxhidrule::text(package.payload);
    return message;
}

void QXGet7911VersionMsg::didReceived() const {
    // Differs from the MCU-reported 7911 version's notification, though both use the same key.
    postOnMainQueue(qxnotification::QXDidReceiveGlass7911FWVersion, {{"version", version}});
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": Glass 7911 version received: " + version);
}
