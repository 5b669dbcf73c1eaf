#pragma once

#include <memory>

#include "hid/QXGlassServices.h"
#include "services/ConnectedGlassInfo.h"

// The two seams between the service client and the glasses link. The service
// client reads the connected glasses (serial number, versions, product ID,
// known models) through ConnectedGlassInfo; the glasses model fetches the
// firmware list, downloads the images and starts usage reports through
// QXGlassServices. These adapters fill both with the real parts.

// Reads the shared QXGlass and the HID manager's product ID at each call.
class QXGlassConnectedInfo final : public ConnectedGlassInfo {
public:
    std::string glassSN() const override;
    std::string glassVersion() const override;
    std::string glass7911FWVersion() const override;
    std::string glass7911FWVersionFromMCU() const override;
    std::int64_t productID() const override;
    std::vector<KnownGlass> glasses() const override;
};

// The maker's service as the glasses model sees it: each Firmware of the list
// becomes a QXFirmwareRelease that carries the Firmware itself as its source,
// so a download asks the very record that was listed.
class QXServiceGlassServices final : public QXGlassServices {
public:
    void fetchFirmwareList(std::function<void(std::optional<std::vector<QXFirmwareRelease>>)> completion) override;
    void downloadFirmware(const QXFirmwareRelease& release,
                          std::function<void(std::vector<std::uint8_t>)> completion) override;
    void downloadOSD(const QXFirmwareRelease& release, std::function<void(std::vector<std::uint8_t>)> completion) override;
    void scheduleReadHostTime() override;
};
