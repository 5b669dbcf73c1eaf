#pragma once

#include "platform/sim/Backend.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/DisplayServer.h"

namespace platform {

// An in-process display server: the displays are what a test, the simulated
// glasses or the simulated virtual displays put there. Changes made in a
// configuration take effect together when it is completed.
class DisplayServerSim : public DisplayServer {
public:
    struct Setup {
        std::string name;  // product name; empty gives no name entry
        // Names by locale in place of {"en_US": name} in the information dictionary.
        std::optional<rt::Value::Dictionary> productNames;
        std::uint32_t vendor = kDisplayUnknownNumber;
        std::uint32_t model = kDisplayUnknownNumber;
        std::uint32_t serial = 0;
        bool builtin = false;
        bool hasInfoDictionary = true;
        bool inRegistry = true;
        std::optional<bool> isVirtualDevice;
        std::optional<bool> isAirPlay;
        std::vector<DisplayModeDescription> modes;
        int currentMode = 0;
        // Global-space origin; by default right of every display already there.
        std::optional<DisplayPoint> origin;
        double menuBarHeight = 0;  // taken off the top of the visible frame
    };

    // A display of one mode of the given point size (scale 2 doubles the pixels).
    static Setup monitor(std::string name, std::uint32_t width, std::uint32_t height, float scale = 1.0f);
    // A laptop's own panel: built in, hiDPI.
    static Setup builtInDisplay(std::uint32_t width = 1512, std::uint32_t height = 982);
    // The glasses' display in 2D; setDisplaySize(id, kGlassesWidth3D,
    // kGlassesHeight) when the glasses switch to side-by-side 3D, and
    // setDisplaySize(id, kGlassesWidth2D, kGlassesHeight) when they switch back.
    static Setup glassesDisplay();
    static constexpr const char* kGlassesProductName = "Quorix XR Glasses";
    static constexpr std::uint32_t kGlassesWidth2D = 1920;
    static constexpr std::uint32_t kGlassesWidth3D = 3840;
    static constexpr std::uint32_t kGlassesHeight = 1080;
    static DisplayModeDescription mode(std::uint32_t width, std::uint32_t height, float scale = 1.0f,
                                       std::uint16_t refreshRate = 60);

    DisplayID addDisplay(Setup setup);
    void removeDisplay(DisplayID id);
    // Makes the display run in the mode of that point size, adding the mode
    // when the display has none of that size: how the glasses' display
    // follows the glasses between 2D and side-by-side 3D.
    bool setDisplaySize(DisplayID id, std::uint32_t width, std::uint32_t height);

    std::optional<DisplayPoint> origin(DisplayID id) const;
    DisplayID mirrorOf(DisplayID id) const;
    std::vector<DisplayID> displayIDs() const;

    // Faults on demand.
    void setFailOnlineList(bool fail);
    void setFailOrigin(DisplayID id, bool fail);
    void setFailComplete(bool fail);
    int completedConfigurations() const;

    // Called after every change of the displays: one added or removed, a
    // size set, a configuration completed. One observer; empty removes it.
    void setChangeObserver(std::function<void()> observer);

    std::optional<std::vector<DisplayID>> onlineDisplayList(std::size_t maxDisplays) override;
    DisplayID mainDisplayID() override;
    std::uint32_t vendorNumber(DisplayID id) override;
    std::uint32_t modelNumber(DisplayID id) override;
    std::uint32_t serialNumber(DisplayID id) override;
    bool isBuiltin(DisplayID id) override;
    std::optional<rt::Value::Dictionary> infoDictionary(DisplayID id) override;
    DisplayRect bounds(DisplayID id) override;
    int numberOfDisplayModes(DisplayID id) override;
    int currentDisplayMode(DisplayID id) override;
    std::optional<DisplayModeDescription> displayModeDescription(DisplayID id, int index) override;
    std::optional<DisplayConfigRef> beginConfiguration() override;
    DisplayError configureDisplayOrigin(DisplayConfigRef config, DisplayID id, std::int32_t x, std::int32_t y) override;
    DisplayError configureDisplayMode(DisplayConfigRef config, DisplayID id, std::int32_t modeIndex) override;
    DisplayError configureDisplayMirrorOfDisplay(DisplayConfigRef config, DisplayID id, DisplayID master) override;
    DisplayError completeConfiguration(DisplayConfigRef config, ConfigureOption option) override;
    DisplayError cancelConfiguration(DisplayConfigRef config) override;
    std::vector<ScreenInfo> screens() override;
    std::vector<rt::Value::Dictionary> registryDisplayInfo() override;

private:
    DisplayID addDisplayUnannounced(Setup setup);
    void removeDisplayUnannounced(DisplayID id);
    bool setDisplaySizeUnannounced(DisplayID id, std::uint32_t width, std::uint32_t height);
    DisplayError completeConfigurationUnannounced(DisplayConfigRef config, ConfigureOption option);
    void announceChange();

    struct Entry {
        Setup setup;
        DisplayPoint origin;
        DisplayID mirrorOf = 0;
    };
    struct Change {
        enum Kind { Origin, Mode, Mirror } kind;
        DisplayID id;
        std::int32_t a;
        std::int32_t b;
    };
    const Entry* findLocked(DisplayID id) const;
    Entry* findLocked(DisplayID id);
    DisplayID mainLocked() const;
    DisplayRect boundsLocked(const Entry& e) const;

    mutable std::mutex mutex_;
    std::map<DisplayID, Entry> displays_;
    std::vector<DisplayID> order_;
    DisplayID nextID_ = 1;
    std::map<DisplayConfigRef, std::vector<Change>> configs_;
    DisplayConfigRef nextConfig_ = 1;
    bool failOnlineList_ = false;
    std::set<DisplayID> failOrigin_;
    bool failComplete_ = false;
    int completed_ = 0;
    std::function<void()> changeObserver_;
};

}  // namespace platform
