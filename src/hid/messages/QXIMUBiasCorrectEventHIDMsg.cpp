/*
 * Reads the bias-correction notice byte, logs it and announces a successful correction on the main
 * queue.
 */
#include "hid/messages/QXIMUBiasCorrectEventHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXIMUBiasCorrectEventHIDMsg> QXIMUBiasCorrectEventHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::noticeByte(package.payload);
    // No message when noticeByte finds no value.
    if (!value) return std::nullopt;
    QXIMUBiasCorrectEventHIDMsg message;
    message.state = *value;
    return message;
}

void QXIMUBiasCorrectEventHIDMsg::didReceived() const {
    // Only 1 counts: 0, 2 or any other byte takes the error branch and posts nothing.
    if (state == 1) {
        QXLogger::log(OSLogType::Info, "QXIMUBiasCorrectEventHIDMsg: IMU bias is corrected.");
        postOnMainQueue(qxnotification::QXIMUBiasCorrectedNotification);
    } else {
        QXLogger::log(OSLogType::Error, "QXIMUBiasCorrectEventHIDMsg: IMU bias is not corrected.");
    }
}
