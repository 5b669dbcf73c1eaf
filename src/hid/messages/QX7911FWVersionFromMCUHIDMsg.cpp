/*
 * Turns the whole payload into the 7911 version text, posts it on the main queue under the key
 * "version", then logs it.
 */
#include "hid/messages/QX7911FWVersionFromMCUHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QX7911FWVersionFromMCUHIDMsg> QX7911FWVersionFromMCUHIDMsg::init(const QXHIDPackage& package) {
    QX7911FWVersionFromMCUHIDMsg message;
    // There is no failure path, so any payload yields a message.
    message.version = qxhidrule::text(package.payload);
    return message;
}

void QX7911FWVersionFromMCUHIDMsg::didReceived() const {
    postOnMainQueue(qxnotification::QXDidReceiveGlass7911FWVersionFromMCU, {{"version", version}});
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": Glass 7911 version received: " + version);
}
