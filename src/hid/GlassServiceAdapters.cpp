#include "hid/GlassServiceAdapters.h"

#include "hid/ota/QXGlassOSDUtil.h"

#include "hid/QXGlass.h"
#include "hid/QXHIDManager.h"
#include "hid/glass_analytics/QXGlassAnalyticsManager.h"
#include "hid/ota/QXGlassOSDUtil.h"
#include "platform/Platform.h"
#include "services/Firmware.h"
#include "services/FirmwareList.h"

std::string QXGlassConnectedInfo::glassSN() const { return QXGlass::shared()->glassSN; }
std::string QXGlassConnectedInfo::glassVersion() const { return QXGlass::shared()->glassVersion; }
std::string QXGlassConnectedInfo::glass7911FWVersion() const { return QXGlass::shared()->glass7911FWVersion; }
std::string QXGlassConnectedInfo::glass7911FWVersionFromMCU() const {
    return QXGlass::shared()->glass7911FWVersionFromMCU;
}
std::int64_t QXGlassConnectedInfo::productID() const { return QXHIDManager::shared()->productID(); }

std::vector<KnownGlass> QXGlassConnectedInfo::glasses() const {
    std::vector<KnownGlass> known;
    for (const auto& glass : QXGlass::shared()->glasses) known.push_back(KnownGlass{glass.name, glass.vid, glass.pid});
    return known;
}

void QXServiceGlassServices::fetchFirmwareList(
    std::function<void(std::optional<std::vector<QXFirmwareRelease>>)> completion) {
    ::fetchFirmwareList([completion = std::move(completion)](std::optional<std::vector<Firmware>> list) {
        if (!list) {
            completion(std::nullopt);
            return;
        }
        std::vector<QXFirmwareRelease> releases;
        releases.reserve(list->size());
        for (const auto& firmware : *list) {
            releases.push_back(QXFirmwareRelease{firmware.verName, firmware.isLatest, firmware.osdUrl, firmware.checksum,
                                                 std::make_shared<const Firmware>(firmware)});
        }
        completion(std::move(releases));
    });
}

void QXServiceGlassServices::downloadFirmware(const QXFirmwareRelease& release,
                                              std::function<void(std::vector<std::uint8_t>)> completion) {
    // A release made elsewhere has no record of the list to download from.
    if (!release.source) return;
    static_cast<const Firmware*>(release.source.get())->downloadFirmware(std::move(completion));
}

void QXServiceGlassServices::downloadOSD(const QXFirmwareRelease& release,
                                         std::function<void(std::vector<std::uint8_t>)> completion) {
    if (!release.source) return;
    // Nothing longer than one OSD transfer can address is worth keeping.
    static_cast<const Firmware*>(release.source.get())->downloadOSD(std::move(completion), QXGlassOSDUtil::kMaxDataBytes);
}

void QXServiceGlassServices::scheduleReadHostTime() {
    // Made on first use, so its observers are in place before the reply.
    QXGlassAnalyticsManager::shared();
    QXGlassAnalyticsManager::scheduleReadHostTime();
}

