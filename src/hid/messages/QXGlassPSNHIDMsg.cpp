/*
 * Reads the payload as the product serial number text, posts it under "psn" on the main queue and
 * logs it.
 */
#include "hid/messages/QXGlassPSNHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGlassPSNHIDMsg> QXGlassPSNHIDMsg::init(const QXHIDPackage& package) {
    QXGlassPSNHIDMsg message;
    // Any payload gives a message.
    message.psn = qxhidrule::text(package.payload);
    return message;
}

void QXGlassPSNHIDMsg::didReceived() const {
    postOnMainQueue(qxnotification::QXDidReceiveGlassPSN, {{"psn", psn}});
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": glass sn received: " + psn);
}
