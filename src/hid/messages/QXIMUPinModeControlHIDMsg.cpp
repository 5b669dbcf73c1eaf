/*
 * Reads the IMU pin-mode on/off state and only logs whether it was opened or closed.
 */
#include "hid/messages/QXIMUPinModeControlHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXIMUPinModeControlHIDMsg> QXIMUPinModeControlHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::controlState(package.payload);
    // No message when controlState cannot read a state.
    if (!value) return std::nullopt;
    QXIMUPinModeControlHIDMsg message;
    message.state = *value;
    return message;
}

void QXIMUPinModeControlHIDMsg::didReceived() const {
    QXLogger::log(OSLogType::Info, state == QXHIDControlState::open ? "IMU pin mode is opened." : "IMU pin mode is closed.");
}
