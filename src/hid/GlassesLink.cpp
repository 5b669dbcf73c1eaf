#include "hid/GlassesLink.h"

#include "hid/QXHIDManager.h"
#include "platform/Platform.h"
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
    QXHIDManager::shared();
    return link;
}
