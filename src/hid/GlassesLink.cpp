#include "hid/GlassesLink.h"

#include "hid/QXHIDManager.h"
#include "hid/QXHIDNotifications.h"
#include "hid/QXUserInfo.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "services/QXLogger.h"

GlassesLink startGlassesLink(bool forceSimulated) {
    GlassesLink link;
    if (forceSimulated || !platform::HidService::devicesPresent(QXHIDManager::kVendorID)) {
        platform::SimulatedGlasses::Configuration configuration;
        configuration.vendorID = QXHIDManager::kVendorID;
        link.simulated = true;
        link.simulatedGlasses = std::make_shared<platform::SimulatedGlasses>(configuration);
        platform::install<platform::HidService>(link.simulatedGlasses);
        QXLogger::log(OSLogType::Info, "Glasses link: using the simulated glasses.");
    } else {
        platform::install<platform::HidService>(platform::HidService::makeDefault());
        QXLogger::log(OSLogType::Info, "Glasses link: using the attached glasses.");
    }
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
    return link;
}
