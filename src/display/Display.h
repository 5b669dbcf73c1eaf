#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/DisplayServer.h"

// One online display with its table of modes, read from the display server,
// and the ability to switch mode, on the display server given.
class Display {
public:
    struct Resolution {
        std::uint32_t modeNumber = 0;
        std::uint32_t width = 0;   // points
        std::uint32_t height = 0;  // points
        std::uint32_t bitDepth = 0;
        std::uint16_t refreshRate = 0;
        bool hiDPI = false;
        bool isActive = false;

        bool operator==(const Resolution&) const = default;
        // "Resolution(modeNumber: 1, width: 1920, ...)", for log lines.
        std::string description() const;
    };

    // Reads the modes and logs the new display's prefsId to the system log.
    Display(std::shared_ptr<platform::DisplayServer> server, std::uint32_t identifier, std::string name,
            std::optional<std::uint32_t> vendorNumber, std::optional<std::uint32_t> modelNumber,
            std::optional<std::uint32_t> serialNumber, bool isVirtual, bool isDummy);
    virtual ~Display() = default;

    // Identity: two displays are the same display when their identifiers are.
    bool operator==(const Display& other) const { return identifier == other.identifier; }

    // Rebuilds the mode table and the current-mode fields.
    virtual void readModes();
    // Switches permanently to the mode under key, then reads the modes again.
    virtual void setMode(std::int32_t key);

    // The text log lines show for a display.
    std::string description() const;

    // "StudioMonitor(163@7)": the name without white space, vendor, model and identifier.
    static std::string makePrefsId(const std::string& name, std::optional<std::uint32_t> vendorNumber,
                                   std::optional<std::uint32_t> modelNumber, std::uint32_t identifier);

    std::uint32_t identifier;
    std::string prefsId;
    std::string name;
    std::optional<std::uint32_t> vendorNumber;
    std::optional<std::uint32_t> modelNumber;
    std::optional<std::uint32_t> serialNumber;
    std::map<int, Resolution> resolutions;
    int currentResolution = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    bool isHiDPI = false;
    bool isVirtual = false;
    bool isDummy = false;

private:
    std::shared_ptr<platform::DisplayServer> server_;
};
