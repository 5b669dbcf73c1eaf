/*
 * Reads the IMU report-rate code from the reply, logs it in decimal and posts it as an int under
 * "frequency" on the main queue.
 */
#include "hid/messages/QXGetIMUReportFQHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGetIMUReportFQHIDMsg> QXGetIMUReportFQHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::byteReply(package.payload);
    // No message when byteReply finds no value, so nothing is posted.
    if (!value) return std::nullopt;
    QXGetIMUReportFQHIDMsg message;
    message.frequency = *value;
    return message;
}

void QXGetIMUReportFQHIDMsg::didReceived() const {
    QXLogger::log(OSLogType::Info, "HID/Messages/QXGetIMUReportFQHIDMsg" + std::string(", didReceived(), IMU frequency is ") + std::to_string(frequency));
    postOnMainQueue(qxnotification::QXGetIMUFrequencyReceivedNotification, {{"frequency", static_cast<int>(frequency)}});
}
