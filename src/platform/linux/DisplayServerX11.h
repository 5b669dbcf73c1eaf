#pragma once

#include "platform/linux/Backend.h"

#include <map>
#include <memory>
#include <vector>

#include "platform/DisplayServer.h"
#include "platform/linux/DisplayX11Connection.h"

namespace platform {

// The displays of the X server through RandR: each connected output is a
// display (its identifier is the output's), its modes are the output's
// modes, and a completed configuration moves and switches the CRTCs in one
// go, resizing the screen to hold them. X has no negative positions, so the
// arrangement is shifted as a whole to start at the root's origin; the
// display placed at the global origin becomes the primary output.
class DisplayServerX11 : public DisplayServer {
public:
    explicit DisplayServerX11(std::shared_ptr<DisplayX11Connection> connection);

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
    struct Pending {
        std::map<DisplayID, DisplayPoint> origins;  // global space
        std::map<DisplayID, RRMode> modes;
        std::map<DisplayID, DisplayID> mirrors;
    };
    std::optional<DisplayX11Connection::Output> findLocked(DisplayID id);
    DisplayRect globalBoundsLocked(const DisplayX11Connection::Output& out, DisplayPoint origin);

    std::shared_ptr<DisplayX11Connection> x_;
    std::mutex configMutex_;
    std::map<DisplayConfigRef, Pending> configs_;
    DisplayConfigRef nextConfig_ = 1;
};

}  // namespace platform
