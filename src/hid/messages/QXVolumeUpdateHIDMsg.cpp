/*
 * Parses the volume-change notice the glasses send on their own and republishes it to observers
 * from the main queue.
 */
#include "hid/messages/QXVolumeUpdateHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"

std::optional<QXVolumeUpdateHIDMsg> QXVolumeUpdateHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::noticeByte(package.payload);
    if (!value) return std::nullopt;
    QXVolumeUpdateHIDMsg message;
    message.volume = *value;
    return message;
}

void QXVolumeUpdateHIDMsg::didReceived() const {
    // The volume is captured by value, so the posted number is the one parsed here, whenever the
    // task runs.
    rt::Runtime::current().main().async([volume = volume] {
        postNow(qxnotification::QXVolumeReceivedNotification, {{"volume", static_cast<int>(volume)}});
        QXLogger::log(OSLogType::Debug, "QXVolumeUpdateHIDMsg received, volume is " + std::to_string(volume));
    });
}
