#include "hid/GlassesLink.h"

#include <string>
#include <tuple>

#include "hid/QXHIDManager.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXUserInfo.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"

namespace {

// The observers that log the glasses' levels; they go with the runtime's
// shared instances, before its notification centre.
struct GlassesLevelLogObservers {
    rt::ObserverToken brightness;
    rt::ObserverToken volume;
};

}  // namespace

void startGlassesLink() {
    // The replies log their levels at debug level only; the session log of a
    // run shows them through these lines.
    auto& center = rt::Runtime::current().notificationCenter();
    auto observers = rt::Runtime::current().shared<GlassesLevelLogObservers>();
    for (auto [name, key, token] :
         {std::tuple{qxnotification::QXBrightnessReceivedNotification, "brightness", &observers->brightness},
          std::tuple{qxnotification::QXVolumeReceivedNotification, "volume", &observers->volume}}) {
        *token = center.addObserver(name, [key = std::string(key)](const rt::Notification& notification) {
            const auto info = userInfoAsStringUInt8Dictionary(notification.userInfo);
            if (!info || !info->count(key)) return;
            QXLogger::log(OSLogType::Info, "Glasses " + key + " is " + std::to_string(info->at(key)));
        });
    }
    QXHIDManager::shared();
}
