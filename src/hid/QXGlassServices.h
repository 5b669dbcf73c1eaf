#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One firmware release offered for the connected glasses, as far as the
// glasses model reads it. `source` lets the supplier find its own record
// again when asked to download it.
struct QXFirmwareRelease {
    std::string verName;
    std::int64_t isLatest = 0;  // 1 or more marks the latest release
    std::string osdUrl;         // empty when the release has no OSD data
    std::string checksum;       // MD5 of the firmware image
    std::shared_ptr<const void> source;
};

// What the glasses model needs of the firmware list, the downloads and the
// usage reports, which the application supplies at start-up (they talk to the
// maker's service). Installed per runtime with platform::install.
class QXGlassServices {
public:
    virtual ~QXGlassServices() = default;

    // Completes once on the main queue with the releases or with nothing.
    virtual void fetchFirmwareList(std::function<void(std::optional<std::vector<QXFirmwareRelease>>)> completion) = 0;
    // Complete at most once, on any queue, only when bytes arrived.
    virtual void downloadFirmware(const QXFirmwareRelease& release,
                                  std::function<void(std::vector<std::uint8_t>)> completion) = 0;
    virtual void downloadOSD(const QXFirmwareRelease& release,
                             std::function<void(std::vector<std::uint8_t>)> completion) = 0;
    // Reads the glasses' host time a little later, to start a usage report.
    virtual void scheduleReadHostTime() = 0;
};

// No supplier: no list is fetched, nothing downloaded, no report started.
// For tests of the glasses link without the service client.
class NoGlassServices final : public QXGlassServices {
public:
    void fetchFirmwareList(std::function<void(std::optional<std::vector<QXFirmwareRelease>>)>) override {}
    void downloadFirmware(const QXFirmwareRelease&, std::function<void(std::vector<std::uint8_t>)>) override {}
    void downloadOSD(const QXFirmwareRelease&, std::function<void(std::vector<std::uint8_t>)>) override {}
    void scheduleReadHostTime() override {}
};
