#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Value.h"

namespace platform {

using DisplayID = std::uint32_t;

// A point or rectangle in points. Which convention a value uses is said where
// it is handed over: the global display space (origin at the top left of the
// main display, y downward) or the screen space (origin at the bottom left of
// the main display, y upward).
struct DisplayPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DisplayPoint&) const = default;
};

struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const DisplayRect&) const = default;
    bool contains(DisplayPoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};

// One entry of a display's mode list, as the display server describes it.
struct DisplayModeDescription {
    std::uint32_t modeNumber = 0;
    std::uint32_t width = 0;   // points
    std::uint32_t height = 0;  // points
    std::uint32_t bitDepth = 0;
    std::uint16_t refreshRate = 0;
    float scale = 1.0f;  // pixels per point
};

// A screen as the window system sees it: frame and visible frame (the frame
// less the space of panels and menu bars) in the screen space.
struct ScreenInfo {
    DisplayID displayID = 0;
    DisplayRect frame;
    DisplayRect visibleFrame;
};

// Status of a display-server call: 0 is success.
using DisplayError = std::int32_t;
inline constexpr DisplayError kDisplaySuccess = 0;
inline constexpr DisplayError kDisplayFailure = 1000;
inline constexpr DisplayError kDisplayIllegalArgument = 1001;
inline constexpr DisplayError kDisplayInvalidConnection = 1002;
inline constexpr DisplayError kDisplayCannotComplete = 1004;

// A number the display does not report.
inline constexpr std::uint32_t kDisplayUnknownNumber = 0xFFFFFFFFu;

enum class ConfigureOption { ForAppOnly, ForSession, Permanently };

using DisplayConfigRef = std::uint64_t;

// The list of online displays, their identity and modes, and changes made in
// one configuration: moves, mode switches and mirroring take effect together
// when the configuration is completed.
class DisplayServer {
public:
    virtual ~DisplayServer() = default;

    // At most maxDisplays identifiers of online displays; none on error.
    virtual std::optional<std::vector<DisplayID>> onlineDisplayList(std::size_t maxDisplays) = 0;
    virtual DisplayID mainDisplayID() = 0;

    virtual std::uint32_t vendorNumber(DisplayID id) = 0;  // kDisplayUnknownNumber when unknown
    virtual std::uint32_t modelNumber(DisplayID id) = 0;   // kDisplayUnknownNumber when unknown
    virtual std::uint32_t serialNumber(DisplayID id) = 0;  // 0 when unknown
    virtual bool isBuiltin(DisplayID id) = 0;

    // The display's information dictionary, or none. Keys read by the
    // application: "DisplayProductName" (a dictionary of names by locale),
    // "kCGDisplayIsVirtualDevice" and "kCGDisplayIsAirPlay" (Bool).
    virtual std::optional<rt::Value::Dictionary> infoDictionary(DisplayID id) = 0;

    // The display's bounds in the global display space; empty when unknown.
    virtual DisplayRect bounds(DisplayID id) = 0;

    virtual int numberOfDisplayModes(DisplayID id) = 0;
    virtual int currentDisplayMode(DisplayID id) = 0;
    virtual std::optional<DisplayModeDescription> displayModeDescription(DisplayID id, int index) = 0;

    virtual std::optional<DisplayConfigRef> beginConfiguration() = 0;
    virtual DisplayError configureDisplayOrigin(DisplayConfigRef config, DisplayID id, std::int32_t x, std::int32_t y) = 0;
    virtual DisplayError configureDisplayMode(DisplayConfigRef config, DisplayID id, std::int32_t modeIndex) = 0;
    // Mirrors id onto master; master 0 ends mirroring of id.
    virtual DisplayError configureDisplayMirrorOfDisplay(DisplayConfigRef config, DisplayID id, DisplayID master) = 0;
    virtual DisplayError completeConfiguration(DisplayConfigRef config, ConfigureOption option) = 0;
    virtual DisplayError cancelConfiguration(DisplayConfigRef config) = 0;

    // The screens, the main one first.
    virtual std::vector<ScreenInfo> screens() = 0;

    // The display registry's information dictionaries, one per connected
    // display, with "DisplayVendorID", "DisplayProductID",
    // "DisplaySerialNumber" (integers, each may be missing) and
    // "DisplayProductName" (names by locale).
    virtual std::vector<rt::Value::Dictionary> registryDisplayInfo() = 0;
};

}  // namespace platform
