#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DisplayServer.h"

namespace platform {

struct VirtualDisplayDescriptor {
    std::string name;
    DisplayPoint whitePoint;
    DisplayPoint redPrimary;
    DisplayPoint greenPrimary;
    DisplayPoint bluePrimary;
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
    double sizeInMillimetersWidth = 0;
    double sizeInMillimetersHeight = 0;
    std::uint32_t serialNum = 0;
    std::uint32_t productID = 0;
    std::uint32_t vendorID = 0;
};

struct VirtualDisplayMode {
    std::uint32_t width = 0;  // pixels
    std::uint32_t height = 0;
    double refreshRate = 0;
};

struct VirtualDisplaySettings {
    bool hiDPI = false;
    std::vector<VirtualDisplayMode> modes;  // smallest first
};

// A virtual display: it exists in the display list while this object lives
// and settings have been applied; destroying it removes the display.
class VirtualDisplay {
public:
    virtual ~VirtualDisplay() = default;
    virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
    virtual DisplayID displayID() const = 0;
};

class VirtualDisplayFactory {
public:
    virtual ~VirtualDisplayFactory() = default;
    // None when the platform cannot make the display.
    virtual std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) = 0;
};

}  // namespace platform
