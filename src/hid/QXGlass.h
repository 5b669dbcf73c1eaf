#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/Glass.h"
#include "hid/QXGlassServices.h"
#include "hid/messages/QXDisplayMode.h"
#include "runtime/NotificationCenter.h"

// The application's picture of the connected glasses, filled from the reply
// notifications and emptied on detach. The shared instance takes the
// maker's service (firmware list, downloads, host time) from the runtime's
// world when it is made. Main queue only.
class QXGlass : public std::enable_shared_from_this<QXGlass> {
public:
    static constexpr int kDefaultLevel = 3;
    // Requests repeated until their reply's notification arrives.
    static constexpr int kRetryLimit = 5;
    static constexpr double kInfoRetryInterval = 0.5;
    static constexpr double kLevelRetryInterval = 0.1;

    static std::shared_ptr<QXGlass> shared();

    QXGlass();
    ~QXGlass();
    QXGlass(const QXGlass&) = delete;
    QXGlass& operator=(const QXGlass&) = delete;

    int brightness = kDefaultLevel;
    int volume = kDefaultLevel;
    std::string glassVersion;
    std::string glassSN;
    std::string glassPSN;
    std::string glass7911FWVersionFromMCU;
    std::string glass7911FWVersion;
    std::vector<std::uint8_t> firmwareData;
    bool hasOSD = false;
    std::optional<std::vector<std::uint8_t>> osdData;
    std::vector<Glass> glasses;
    std::vector<QXFirmwareRelease> firmwares;
    QXDisplayMode displayMode = QXDisplayMode::mode2D;

    void resetGlassInfo();
    // Asks the glasses for versions, serial numbers, volume and brightness,
    // and repeats each request until its reply arrives.
    void sendGetGlassInfo();
    bool checkMCUUpdateAvailable();
    // 7 or 9: the brightness and volume levels the connected glasses accept.
    static int levelCount();

private:
    void observe(const char* name, void (QXGlass::*handler)(const rt::Notification&));
    void onAppVersion(const rt::Notification& notification);
    void onGlassSN(const rt::Notification& notification);
    void onGlassPSN(const rt::Notification& notification);
    void on7911FromMCU(const rt::Notification& notification);
    void on7911Version(const rt::Notification& notification);
    void onDisconnected(const rt::Notification& notification);
    void onVolume(const rt::Notification& notification);
    void onBrightness(const rt::Notification& notification);
    void onDisplayMode(const rt::Notification& notification);
    void requestFirmwareListIfReady();
    void fetchFirmwareList();

    std::shared_ptr<QXGlassServices> services_;
    std::vector<rt::ObserverToken> tokens_;
};

// Compares two texts as the firmware versions are ordered: runs of digits by
// their numeric value, everything else character by character. Negative,
// zero or positive as a sorts before, with or after b.
int compareNumeric(const std::string& a, const std::string& b);
