/*
 * Decodes the 7911 progress notice: the first byte is the status and, for status 2, the second
 * byte is the percentage. Receipt posts both on the main queue.
 */
#include "hid/messages/QXUpdate7911ProgressMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXUpdate7911ProgressMsg> QXUpdate7911ProgressMsg::init(const QXHIDPackage& package) {
    QXUpdate7911ProgressMsg message;
    // An empty payload keeps the defaults, ack 1 and progress 0, which the 7911 util reads as
    // failure.
    if (package.payload.empty()) return message;
    // Example: payload {2, 45} gives ack 2 and progress 45. Status 3 forces progress to 100, and
    // any other status leaves it at 0.
    message.ack = package.payload[0];
    // A percentage announced without its byte reads as no progress.
    if (message.ack == 2) message.progress = package.payload.size() > 1 ? package.payload[1] : 0;
    else if (message.ack == 3) message.progress = 100;
    return message;
}

void QXUpdate7911ProgressMsg::didReceived() const {
    QXLogger::log(OSLogType::Debug, std::string(typeName()) + ": response received, progress is " + std::to_string(progress));
    postOnMainQueue(qxnotification::QXReceiveGlassOTAMessageNotification, {{"Update7911ProgressACK", static_cast<int>(ack)}, {"progress", static_cast<int>(progress)}});
}
