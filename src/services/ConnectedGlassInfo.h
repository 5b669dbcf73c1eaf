#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One known glasses model: the records the glasses model keeps as its list
// of supported glasses.
struct KnownGlass {
    std::string name;
    std::int64_t vid = 0;
    std::int64_t pid = 0;
};

// What the service client needs to know of the connected glasses: the
// serial number for every request, the versions and product ID the firmware
// list is asked for. The glasses link supplies it (installed per runtime with
// platform::install); StoredGlassInfo stands for no glasses in tests.
class ConnectedGlassInfo {
public:
    virtual ~ConnectedGlassInfo() = default;

    virtual std::string glassSN() const = 0;
    virtual std::string glassVersion() const = 0;
    virtual std::string glass7911FWVersion() const = 0;
    virtual std::string glass7911FWVersionFromMCU() const = 0;
    // The connected product ID; 0 without a device.
    virtual std::int64_t productID() const = 0;
    virtual std::vector<KnownGlass> glasses() const = 0;
};

// The values a test or the application sets directly.
class StoredGlassInfo final : public ConnectedGlassInfo {
public:
    std::string sn, version, version7911, version7911FromMCU;
    std::int64_t pid = 0;
    std::vector<KnownGlass> known;

    std::string glassSN() const override { return sn; }
    std::string glassVersion() const override { return version; }
    std::string glass7911FWVersion() const override { return version7911; }
    std::string glass7911FWVersionFromMCU() const override { return version7911FromMCU; }
    std::int64_t productID() const override { return pid; }
    std::vector<KnownGlass> glasses() const override { return known; }
};
