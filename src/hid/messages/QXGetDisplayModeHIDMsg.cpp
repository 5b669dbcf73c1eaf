/*
 * Reads the display mode reply, logs the mode's case name and posts it.
 */
#include "hid/messages/QXGetDisplayModeHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGetDisplayModeHIDMsg> QXGetDisplayModeHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::displayMode(package.payload);
    if (!value) return std::nullopt;
    QXGetDisplayModeHIDMsg message;
    message.mode = *value;
    return message;
}

void QXGetDisplayModeHIDMsg::didReceived() const {
    QXLogger::log(OSLogType::Info, "QXDisplayModeDidReceivedNotification mode " + std::string(caseName(mode)));
    // Posts with postNow instead of postOnMainQueue, and sends the raw byte: mode3D goes out as
    // 50, that is 0x32.
    postNow(qxnotification::QXDisplayModeDidReceivedNotification, {{"mode", static_cast<int>(mode)}});
}
