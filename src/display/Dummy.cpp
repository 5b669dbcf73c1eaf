/*
 * Creates and removes the application's virtual displays. A Dummy holds a definition and a serial
 * number; connect() builds a descriptor from the definition, asks the runtime's virtual display
 * factory for a display, applies its mode list and keeps the display and its identifier, while
 * disconnect() drops it. The sleep flag pairs disconnect(true) with a later connect(true), so
 * waking reconnects only Dummies that sleep took down.
 */
#include "display/Dummy.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "display/DisplayText.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"

namespace {

void logBoth(const std::string& line) {
    displaytext::systemLog(line);
    QXLogger::log(OSLogType::Info, line);
}

// The factory of virtual displays of the runtime's world, taken when the
// first dummy of the runtime connects.
struct DummyFactory {
    // Kept as runtime-shared state so every Dummy of a runtime reaches one factory.
    std::shared_ptr<platform::VirtualDisplayFactory> factory = platform::use<platform::VirtualDisplayFactory>();
};

}  // namespace

Dummy::Dummy(DummyDefinition dummyDefinition, std::uint32_t serialNum)
    : dummyDefinition(std::move(dummyDefinition)), serialNum(serialNum) {}

std::string Dummy::name() const {
    std::istringstream words(dummyDefinition.description);
    std::string first;
    // A description of nothing or only spaces yields no word, so the whole text follows "Dummy ".
    if (words >> first) return "Dummy " + first;
    return "Dummy " + dummyDefinition.description;
}

bool Dummy::connect(bool afterSleep) {
    // A wake-up connect leaves a Dummy that sleep did not disconnect alone; any connect that goes
    // on clears the sleep mark.
    if (afterSleep && !isSleepDisconnected) return false;
    isSleepDisconnected = false;
    const std::string displayName = name();
    if (virtualDisplay || isConnected) {
        displaytext::systemLog("Attempted to connect the already connected display " + displayName +
                               ". Interpreting as connect cycle.");
        QXLogger::log(OSLogType::Info, "Attempted to connect the already connected display " + displayName +
                                           ". Interpreting as connect cycle. ");
        // Connecting twice tears the old display down first, so a second call rebuilds it rather
        // than failing.
        disconnect(false);
    }
    auto display = createVirtualDisplay(dummyDefinition, displayName, serialNum, true);
    if (display) {
        // The identifier is read before the display is moved in; resolution switching matches
        // layout slots by it.
        displayIdentifier = display->displayID();
        virtualDisplay = std::move(display);
        isConnected = true;
        displaytext::systemLog("Display " + displayName + " successfully connected");
        QXLogger::log(OSLogType::Info, "Display " + displayName + " successfully connected");
        return true;
    }
    displaytext::systemLog("Failed to connect display " + displayName);
    QXLogger::log(OSLogType::Info, "Failed to connect display  " + displayName);
    return false;
}

void Dummy::disconnect(bool forSleep) {
    // Resetting the pointer destroys the platform display; a plain disconnect clears the sleep
    // mark.
    virtualDisplay.reset();
    isConnected = false;
    isSleepDisconnected = forSleep;
    displaytext::systemLog("Disconnected virtual display: " + name());
    QXLogger::log(OSLogType::Info, "Disconnected virtual display: " + name());
}

std::uint32_t Dummy::productID(const DummyDefinition& d) {
    // Each aspect term less one is clamped to a byte: 16:9 gives 15 * 256 + 8 = 3848, and 64:27
    // gives 63 * 256 + 26 = 16154.
    const auto term = [](std::int64_t aspect) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(aspect - 1, 0, 255)); };
    return term(d.aspectWidth) * 256 + term(d.aspectHeight);
}

std::pair<double, double> Dummy::sizeInMillimeters(const DummyDefinition& d) {
    const double w = static_cast<double>(d.aspectWidth);
    const double h = static_cast<double>(d.aspectHeight);
    // Scales the aspect vector to the diagonal in millimetres: for 16:9, 609.6 / sqrt(337) is
    // about 33.21, so about 531.3 by 298.9 mm.
    const double k = (kDiagonalInches * 25.4) / std::sqrt(w * w + h * h);
    return {k * w, k * h};
}

std::vector<platform::VirtualDisplayMode> Dummy::modes(const DummyDefinition& d) {
    std::vector<platform::VirtualDisplayMode> result;
    if (!d.isUsable()) return result;
    // One mode per multiplier, smallest first. The platform is always
    // offered 120 Hz, whatever rates the definition lists.
    for (std::int64_t m = d.minMultiplier; m <= d.maxMultiplier; ++m) {
        // For the 16:9 definition (step 20, multipliers 4 to 25) this yields 22 modes, 1280x720 up
        // to 8000x4500.
        result.push_back({static_cast<std::uint32_t>(d.aspectWidth * m * d.multiplierStep),
                          static_cast<std::uint32_t>(d.aspectHeight * m * d.multiplierStep), kModeRefreshRate});
    }
    return result;
}

std::unique_ptr<platform::VirtualDisplay> Dummy::createVirtualDisplay(const DummyDefinition& d, const std::string& name,
                                                                      std::uint32_t serialNum, bool hiDPI) {
    displaytext::systemLog("Creating virtual display: " + name);
    // A definition whose sizes do not fit the platform's fields is refused
    // before anything is handed over.
    if (!d.isUsable()) return nullptr;
    logBoth("- Preparing descriptor...");

    platform::VirtualDisplayDescriptor descriptor;
    descriptor.name = name;
    descriptor.whitePoint = {0.95, 1.0};
    descriptor.redPrimary = {0.454, 0.242};
    descriptor.greenPrimary = {0.353, 0.674};
    descriptor.bluePrimary = {0.157, 0.084};
    // The largest mode sets the maximum, 8000x4500 for 16:9.
    descriptor.maxPixelsWide = static_cast<std::uint32_t>(d.aspectWidth * d.multiplierStep * d.maxMultiplier);
    descriptor.maxPixelsHigh = static_cast<std::uint32_t>(d.aspectHeight * d.multiplierStep * d.maxMultiplier);
    const auto [mmWide, mmHigh] = sizeInMillimeters(d);
    descriptor.sizeInMillimetersWidth = mmWide;
    descriptor.sizeInMillimetersHeight = mmHigh;
    descriptor.serialNum = serialNum;
    descriptor.productID = productID(d);
    descriptor.vendorID = kVendorID;

    auto display = rt::Runtime::current().shared<DummyFactory>()->factory->createVirtualDisplay(descriptor);
    if (!display) return nullptr;
    logBoth("- Creating display, preparing modes...");

    platform::VirtualDisplaySettings settings;
    logBoth("- Preparing settings for display...");
    settings.hiDPI = hiDPI;
    settings.modes = modes(d);
    // A display whose settings are refused is dropped here, and the caller sees null as with any
    // other failure.
    if (!display->applySettings(settings)) return nullptr;
    const std::string id = std::to_string(display->displayID());
    displaytext::systemLog("- Settings are successfully applied. Dummy Display ID is " + id);
    QXLogger::log(OSLogType::Info, "- Settings are successfully applied. Dummy Display ID is " + id);
    return display;
}
