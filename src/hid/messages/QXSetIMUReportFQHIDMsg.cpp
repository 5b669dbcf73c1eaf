/*
 * Parses the IMU-frequency reply as one byte; a rejected payload gives no message.
 */
#include "hid/messages/QXSetIMUReportFQHIDMsg.h"

std::optional<QXSetIMUReportFQHIDMsg> QXSetIMUReportFQHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::byteReply(package.payload);
    if (!value) return std::nullopt;
    QXSetIMUReportFQHIDMsg message;
    message.frequency = *value;
    return message;
}
