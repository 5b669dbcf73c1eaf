/*
 * Reads whether the IMU bias is corrected as an on/off state and only logs the answer; open means
 * corrected.
 */
#include "hid/messages/QXGetIMUBiasCorrectFlagHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXGetIMUBiasCorrectFlagHIDMsg> QXGetIMUBiasCorrectFlagHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::controlState(package.payload);
    // No message when controlState cannot read a state from the payload.
    if (!value) return std::nullopt;
    QXGetIMUBiasCorrectFlagHIDMsg message;
    message.state = *value;
    return message;
}

void QXGetIMUBiasCorrectFlagHIDMsg::didReceived() const {
    QXLogger::log(OSLogType::Info, state == QXHIDControlState::open ? "QXGetIMUBiasCorrectFlagHIDMsg: IMU bias is corrected." : "QXGetIMUBiasCorrectFlagHIDMsg: IMU bias is not corrected.");
}
