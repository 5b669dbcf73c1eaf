/*
 * Accepts a reply only when the state-only rule passes, and keeps no value from it.
 */
#include "hid/messages/QXSetDisplayDutyHIDMsg.h"

std::optional<QXSetDisplayDutyHIDMsg> QXSetDisplayDutyHIDMsg::init(const QXHIDPackage& package) {
    if (!qxhidrule::stateOnly(package.payload)) return std::nullopt;
    return QXSetDisplayDutyHIDMsg{};
}
