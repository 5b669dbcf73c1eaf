/*
 * Reads the payload as the firmware version text, which didReceived posts on the main queue under
 * "appVersion" and then logs.
 */
#include "hid/messages/QXAppVersionHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXAppVersionHIDMsg> QXAppVersionHIDMsg::init(const QXHIDPackage& package) {
    QXAppVersionHIDMsg message;
    // Init has no failure path.
    message.appVersion = qxhidrule::text(package.payload);
    return message;
}

void QXAppVersionHIDMsg::didReceived() const {
    postOnMainQueue(qxnotification::QXDidReceiveAppVersion, {{"appVersion", appVersion}});
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": app version received: " + appVersion);
}
