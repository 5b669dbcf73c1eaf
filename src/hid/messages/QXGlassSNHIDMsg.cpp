/*
 * Reads the payload as the serial number text, posts it under "sn" on the main queue and logs it.
 */
#include "hid/messages/QXGlassSNHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGlassSNHIDMsg> QXGlassSNHIDMsg::init(const QXHIDPackage& package) {
    QXGlassSNHIDMsg message;
    // Init has no failure path.
    message.sn = qxhidrule::text(package.payload);
    return message;
}

void QXGlassSNHIDMsg::didReceived() const {
    postOnMainQueue(qxnotification::QXDidReceiveGlassSN, {{"sn", sn}});
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": glass sn received: " + sn);
}
