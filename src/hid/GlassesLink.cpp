#include "hid/GlassesLink.h"

#include "hid/QXHIDManager.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXUserInfo.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"

void startGlassesLink() {
    // The replies log their levels at debug level only; the session log of a
    // run shows them through these lines.
    auto& center = rt::Runtime::current().notificationCenter();
    for (const auto& [name, key] : {std::pair{qxnotification::QXBrightnessReceivedNotification, "brightness"},
                                    std::pair{qxnotification::QXVolumeReceivedNotification, "volume"}}) {
        center.addObserver(name, [key = std::string(key)](const rt::Notification& notification) {
            const auto info = userInfoAsStringUInt8Dictionary(notification.userInfo);
            if (!info || !info->count(key)) return;
            QXLogger::log(OSLogType::Info, "Glasses " + key + " is " + std::to_string(info->at(key)));
        });
    }
    QXHIDManager::shared();
}
