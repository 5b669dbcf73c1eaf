/*
 * Reads an on/off display-film state from the payload and logs whether the film was opened or
 * closed; nothing is posted.
 */
#include "hid/messages/QXDisplayFilmControlHIDMsg.h"

#include "hid/QXHIDNotifications.h"
#include "services/QXLogger.h"

std::optional<QXDisplayFilmControlHIDMsg> QXDisplayFilmControlHIDMsg::init(const QXHIDPackage& package) {
    const auto value = qxhidrule::controlState(package.payload);
    // No message when controlState cannot read a state.
    if (!value) return std::nullopt;
    QXDisplayFilmControlHIDMsg message;
    message.state = *value;
    return message;
}

void QXDisplayFilmControlHIDMsg::didReceived() const {
    QXLogger::log(OSLogType::Info, state == QXHIDControlState::open ? "Display film is opened." : "Display film is closed.");
}
