/*
 * Represents one display as its identity fields plus a mode table read from the display server.
 * The constructor derives prefsId and reads the modes. readModes rebuilds the table and the
 * current-mode fields. setMode applies a mode through a configuration transaction, then reads the
 * table again so the fields show what took effect.
 */
#include "display/Display.h"

#include <cctype>

#include "display/DisplayText.h"
#include "platform/DisplayServer.h"

namespace {
// Scales of 2 and above count as hiDPI.
constexpr float kHiDPIScale = 2.0f;
}

std::string Display::Resolution::description() const {
    return "Resolution(modeNumber: " + std::to_string(modeNumber) + ", width: " + std::to_string(width) +
           ", height: " + std::to_string(height) + ", bitDepth: " + std::to_string(bitDepth) +
           ", refreshRate: " + std::to_string(refreshRate) + ", hiDPI: " + (hiDPI ? "true" : "false") +
           ", isActive: " + (isActive ? "true" : "false") + ")";
}

// Vendor and model numbers are joined without a separator, and a missing one counts as 0: vendor
// 16, model 3, identifier 7 gives "(163@7)".
std::string Display::makePrefsId(const std::string& name, std::optional<std::uint32_t> vendorNumber,
                                 std::optional<std::uint32_t> modelNumber, std::uint32_t identifier) {
    std::string compact;
    for (unsigned char c : name) {
        if (!std::isspace(c)) compact += static_cast<char>(c);
    }
    return compact + "(" + std::to_string(vendorNumber.value_or(0)) + std::to_string(modelNumber.value_or(0)) + "@" +
           std::to_string(identifier) + ")";
}

// prefsId is declared before name, so it is built from the name parameter before name is moved
// from it; reordering those members would change that.
Display::Display(std::shared_ptr<platform::DisplayServer> server, std::uint32_t identifier, std::string name,
                 std::optional<std::uint32_t> vendorNumber, std::optional<std::uint32_t> modelNumber,
                 std::optional<std::uint32_t> serialNumber, bool isVirtual, bool isDummy)
    : identifier(identifier),
      prefsId(makePrefsId(name, vendorNumber, modelNumber, identifier)),
      name(std::move(name)),
      vendorNumber(vendorNumber),
      modelNumber(modelNumber),
      serialNumber(serialNumber),
      isVirtual(isVirtual),
      isDummy(isDummy),
      server_(std::move(server)) {
    displaytext::systemLog("Display init with prefsIdentifier " + prefsId);
    // Called by name: a subclass's override is not yet in place while the
    // base is being built.
    Display::readModes();
}

std::string Display::description() const { return "Stereovane.Display"; }

void Display::readModes() {
    auto& server = server_;
    // width, height, pixel sizes and isHiDPI are not reset here. If no mode read matches the
    // current one, they keep their earlier values while currentResolution becomes 0.
    resolutions.clear();
    currentResolution = 0;
    const int count = server->numberOfDisplayModes(identifier);
    const int current = server->currentDisplayMode(identifier);
    for (int i = 0; i < count; ++i) {
        auto mode = server->displayModeDescription(identifier, i);
        // Modes without a description are skipped, which leaves gaps in the index keys.
        if (!mode) continue;
        // The scale counts by its whole part: 1.5 is not hiDPI, 2.0 and more is.
        const bool hiDPI = mode->scale >= kHiDPIScale;
        if (i == current) {
            currentResolution = i;
            width = mode->width;
            height = mode->height;
            isHiDPI = hiDPI;
            // 1440×900 points at scale 2 gives 2880×1800 pixels.
            pixelWidth = width * (hiDPI ? 2 : 1);
            pixelHeight = height * (hiDPI ? 2 : 1);
        }
        resolutions[i] = Resolution{mode->modeNumber, mode->width,  mode->height, mode->bitDepth,
                                    mode->refreshRate, hiDPI,        i == current};
    }
}

void Display::setMode(std::int32_t key) {
    displaytext::systemLog("Changing resolution for display " + prefsId + " to " + std::to_string(key));
    auto& server = server_;
    // The results are not looked at: the mode table read afterwards shows
    // what took effect.
    if (auto config = server->beginConfiguration()) {
        server->configureDisplayMode(*config, identifier, key);
        server->completeConfiguration(*config, platform::ConfigureOption::Permanently);
    }
    readModes();
}
