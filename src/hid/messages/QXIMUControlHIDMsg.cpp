/*
 * Reads the IMU on/off state from the reply, pushes it into the shared IMU manager and logs it.
 */
#include "hid/messages/QXIMUControlHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "hid/QXIMUManager.h"
#include "services/QXLogger.h"

std::optional<QXIMUControlHIDMsg> QXIMUControlHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::controlState(package.payload);
    if (!value) return std::nullopt;
    QXIMUControlHIDMsg message;
    message.state = *value;
    return message;
}

void QXIMUControlHIDMsg::didReceived() const {
    // Maps the control state onto the manager's own open and close states before logging.
    QXIMUManager::shared()->setState(state == QXHIDControlState::open ? QXIMUState::open : QXIMUState::close);
    QXLogger::log(OSLogType::Info, state == QXHIDControlState::open ? "IMU data is opened." : "IMU data is closed.");
}
