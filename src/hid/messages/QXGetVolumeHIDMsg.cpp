/*
 * Reads the volume byte and posts and logs it from a task queued on the runtime's main queue.
 */
#include "hid/messages/QXGetVolumeHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"

std::optional<QXGetVolumeHIDMsg> QXGetVolumeHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::byteReply(package.payload);
    if (!value) return std::nullopt;
    QXGetVolumeHIDMsg message;
    message.volume = *value;
    return message;
}

void QXGetVolumeHIDMsg::didReceived() const {
    // The lambda copies volume rather than capturing this, so the task does not depend on the
    // message outliving didReceived.
    rt::Runtime::current().main().async([volume = volume] {
        postNow(qxnotification::QXVolumeReceivedNotification, {{"volume", static_cast<int>(volume)}});
        QXLogger::log(OSLogType::Debug, "QXGetVolumeHIDMsg received, volume is " + std::to_string(volume));
    });
}
