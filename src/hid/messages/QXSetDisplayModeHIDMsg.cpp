/*
 * Parses the display-mode reply through the shared rule. On receipt it posts the mode as an
 * integer under "mode", then logs the mode's case name; a rejected payload gives no message.
 */
#include "hid/messages/QXSetDisplayModeHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXSetDisplayModeHIDMsg> QXSetDisplayModeHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::displayMode(package.payload);
    if (!value) return std::nullopt;
    QXSetDisplayModeHIDMsg message;
    message.mode = *value;
    return message;
}

void QXSetDisplayModeHIDMsg::didReceived() const {
    postNow(qxnotification::QXDisplayModeDidSetNotification, {{"mode", static_cast<int>(mode)}});
    QXLogger::log(OSLogType::Info, std::string(typeName()) + ": switched to " + caseName(mode));
}
