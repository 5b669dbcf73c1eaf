/*
 * Keeps an in-memory set of displays behind one mutex and answers the DisplayServer queries from
 * it. Each display is an Entry keyed by an ID handed out from 1 upward, and order_ keeps the order
 * of addition for listing, choosing the main display and ordering screens. Changes come in pairs:
 * the Unannounced form changes state under the lock, and the public form calls announceChange once
 * the lock is free. Configurations queue Change records under their reference and apply them
 * together at completion, passing over displays that have gone. Methods named Locked expect the
 * caller to hold mutex_.
 */
#include "platform/sim/DisplayServerSim.h"

#include <algorithm>

namespace platform {

DisplayServerSim::Setup DisplayServerSim::monitor(std::string name, std::uint32_t width, std::uint32_t height,
                                                 float scale) {
    Setup setup;
    setup.name = std::move(name);
    setup.modes.push_back(mode(width, height, scale));
    return setup;
}

DisplayServerSim::Setup DisplayServerSim::builtInDisplay(std::uint32_t width, std::uint32_t height) {
    Setup setup = monitor("Built-in Retina Display", width, height, 2.0f);
    setup.builtin = true;
    setup.vendor = 1552;
    setup.model = 41012;
    setup.menuBarHeight = 37;
    return setup;
}

DisplayServerSim::Setup DisplayServerSim::glassesDisplay() {
    // Starts with the 2D mode and appends the 3D one, so setDisplaySize to the 3D size finds mode
    // index 1 instead of adding a mode.
    Setup setup = monitor(kGlassesProductName, kGlassesWidth2D, kGlassesHeight);
    setup.modes.push_back(mode(kGlassesWidth3D, kGlassesHeight));
    setup.vendor = 0x3A21;
    setup.model = 2;
    setup.serial = 77;
    return setup;
}

// The mode number is not set here; addDisplayUnannounced numbers any mode whose number is 0.
DisplayModeDescription DisplayServerSim::mode(std::uint32_t width, std::uint32_t height, float scale,
                                              std::uint16_t refreshRate) {
    DisplayModeDescription m;
    m.width = width;
    m.height = height;
    m.bitDepth = 8;
    m.refreshRate = refreshRate;
    m.scale = scale;
    return m;
}

DisplayID DisplayServerSim::addDisplayUnannounced(Setup setup) {
    std::lock_guard lock(mutex_);
    DisplayID id = nextID_++;
    Entry entry;
    // Without a given origin the display goes right of the rightmost non-mirroring display, at y
    // 0: next to a 1512-wide display at x 0 it lands at x 1512.
    if (setup.origin) {
        entry.origin = *setup.origin;
    } else {
        double right = 0;
        for (const auto& [otherID, other] : displays_) {
            if (other.mirrorOf) continue;
            const auto b = boundsLocked(other);
            right = std::max(right, b.x + b.width);
        }
        entry.origin = {right, 0};
    }
    // Unnumbered modes get their 1-based position, so a setup's first mode becomes number 1.
    for (std::size_t i = 0; i < setup.modes.size(); ++i) {
        if (setup.modes[i].modeNumber == 0) setup.modes[i].modeNumber = static_cast<std::uint32_t>(i + 1);
    }
    entry.setup = std::move(setup);
    displays_[id] = std::move(entry);
    order_.push_back(id);
    return id;
}

void DisplayServerSim::removeDisplayUnannounced(DisplayID id) {
    std::lock_guard lock(mutex_);
    displays_.erase(id);
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    // Displays that mirrored the removed one are set to mirror nothing, so no entry keeps an ID
    // that no longer exists.
    for (auto& [otherID, other] : displays_) {
        if (other.mirrorOf == id) other.mirrorOf = 0;
    }
}

bool DisplayServerSim::setDisplaySizeUnannounced(DisplayID id, std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(mutex_);
    Entry* e = findLocked(id);
    if (!e) return false;
    auto& modes = e->setup.modes;
    // A mode of exactly that size is reused, so switching back and forth adds a mode at most once
    // per size.
    auto it = std::find_if(modes.begin(), modes.end(),
                           [&](const DisplayModeDescription& m) { return m.width == width && m.height == height; });
    if (it == modes.end()) {
        // A new mode takes the scale of the current mode; a negative currentMode is read as mode
        // 0.
        float scale = modes.empty() ? 1.0f : modes[static_cast<std::size_t>(std::max(0, e->setup.currentMode))].scale;
        auto m = mode(width, height, scale);
        // Numbered after the last mode: 3 on a display that had two.
        m.modeNumber = static_cast<std::uint32_t>(modes.size() + 1);
        modes.push_back(m);
        it = modes.end() - 1;
    }
    e->setup.currentMode = static_cast<int>(it - modes.begin());
    return true;
}

std::optional<DisplayPoint> DisplayServerSim::origin(DisplayID id) const {
    std::lock_guard lock(mutex_);
    const Entry* e = findLocked(id);
    if (!e) return std::nullopt;
    return e->origin;
}

DisplayID DisplayServerSim::mirrorOf(DisplayID id) const {
    std::lock_guard lock(mutex_);
    const Entry* e = findLocked(id);
    return e ? e->mirrorOf : 0;
}

std::vector<DisplayID> DisplayServerSim::displayIDs() const {
    std::lock_guard lock(mutex_);
    return order_;
}

void DisplayServerSim::setFailOnlineList(bool fail) {
    std::lock_guard lock(mutex_);
    failOnlineList_ = fail;
}

void DisplayServerSim::setFailOrigin(DisplayID id, bool fail) {
    std::lock_guard lock(mutex_);
    if (fail) failOrigin_.insert(id);
    else failOrigin_.erase(id);
}

void DisplayServerSim::setFailComplete(bool fail) {
    std::lock_guard lock(mutex_);
    failComplete_ = fail;
}

int DisplayServerSim::completedConfigurations() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

// Returns nullptr for an unknown ID; std::map does not move its nodes, so the pointer holds until
// that entry is erased.
const DisplayServerSim::Entry* DisplayServerSim::findLocked(DisplayID id) const {
    auto it = displays_.find(id);
    return it == displays_.end() ? nullptr : &it->second;
}

DisplayServerSim::Entry* DisplayServerSim::findLocked(DisplayID id) {
    auto it = displays_.find(id);
    return it == displays_.end() ? nullptr : &it->second;
}

DisplayRect DisplayServerSim::boundsLocked(const Entry& e) const {
    const auto& modes = e.setup.modes;
    const auto index = static_cast<std::size_t>(e.setup.currentMode);
    // currentMode is cast to size_t, so a negative value also fails this check and gives an empty
    // rect at the origin.
    if (index >= modes.size()) return {e.origin.x, e.origin.y, 0, 0};
    return {e.origin.x, e.origin.y, static_cast<double>(modes[index].width), static_cast<double>(modes[index].height)};
}

// The main display is the one at the origin of the global space; failing
// that, the first one added.
DisplayID DisplayServerSim::mainLocked() const {
    for (DisplayID id : order_) {
        const Entry& e = displays_.at(id);
        // Mirroring displays are passed over, so a mirror at 0,0 never becomes main.
        if (!e.mirrorOf && e.origin.x == 0 && e.origin.y == 0) return id;
    }
    // 0 when there are no displays.
    return order_.empty() ? 0 : order_.front();
}

std::optional<std::vector<DisplayID>> DisplayServerSim::onlineDisplayList(std::size_t maxDisplays) {
    std::lock_guard lock(mutex_);
    if (failOnlineList_) return std::nullopt;
    // Cut to maxDisplays, in order of addition.
    std::vector<DisplayID> ids(order_.begin(), order_.begin() + std::min(maxDisplays, order_.size()));
    return ids;
}

DisplayID DisplayServerSim::mainDisplayID() {
    std::lock_guard lock(mutex_);
    return mainLocked();
}

std::uint32_t DisplayServerSim::vendorNumber(DisplayID id) {
    std::lock_guard lock(mutex_);
    const Entry* e = findLocked(id);
    return e ? e->setup.vendor : kDisplayUnknownNumber;
}

std::uint32_t DisplayServerSim::modelNumber(DisplayID id) {
    std::lock_guard lock(mutex_);
    const Entry* e = findLocked(id);
    return e ? e->setup.model : kDisplayUnknownNumber;
}

std::uint32_t DisplayServerSim::serialNumber(DisplayID id) {
    std::lock_guard lock(mutex_);
    const Entry* e = findLocked(id);
    // 0 is the serial for an unknown display, where vendor and model give kDisplayUnknownNumber.
    return e ? e->setup.serial : 0;
}

bool DisplayServerSim::isBuiltin(DisplayID id) {
    std::lock_guard lock(mutex_);
    const Entry* e = findLocked(id);
    return e && e->setup.builtin;
}

std::optional<rt::Value::Dictionary> DisplayServerSim::infoDictionary(DisplayID id) {
    std::lock_guard lock(mutex_);
    const Entry* e = findLocked(id);
    // A setup without an info dictionary yields nullopt, not an empty dictionary.
    if (!e || !e->setup.hasInfoDictionary) return std::nullopt;
    rt::Value::Dictionary info;
    // productNames wins over name; with neither, DisplayProductName is left out.
    if (e->setup.productNames) info["DisplayProductName"] = *e->setup.productNames;
    else if (!e->setup.name.empty()) info["DisplayProductName"] = rt::Value::Dictionary{{"en_US", e->setup.name}};
    // These flags go in only when the setup set them, true or false.
    if (e->setup.isVirtualDevice) info["kCGDisplayIsVirtualDevice"] = *e->setup.isVirtualDevice;
    if (e->setup.isAirPlay) info["kCGDisplayIsAirPlay"] = *e->setup.isAirPlay;
    return info;
}

DisplayRect DisplayServerSim::bounds(DisplayID id) {
    std::lock_guard lock(mutex_);
    const Entry* e = findLocked(id);
    return e ? boundsLocked(*e) : DisplayRect{};
}

int DisplayServerSim::numberOfDisplayModes(DisplayID id) {
    std::lock_guard lock(mutex_);
    const Entry* e = findLocked(id);
    return e ? static_cast<int>(e->setup.modes.size()) : 0;
}

int DisplayServerSim::currentDisplayMode(DisplayID id) {
    std::lock_guard lock(mutex_);
    const Entry* e = findLocked(id);
    return e ? e->setup.currentMode : 0;
}

std::optional<DisplayModeDescription> DisplayServerSim::displayModeDescription(DisplayID id, int index) {
    std::lock_guard lock(mutex_);
    const Entry* e = findLocked(id);
    if (!e || index < 0 || static_cast<std::size_t>(index) >= e->setup.modes.size()) return std::nullopt;
    return e->setup.modes[static_cast<std::size_t>(index)];
}

std::optional<DisplayConfigRef> DisplayServerSim::beginConfiguration() {
    std::lock_guard lock(mutex_);
    // References count from 1 and are not reused; each starts with an empty change list, and a
    // reference is always returned.
    DisplayConfigRef ref = nextConfig_++;
    configs_[ref] = {};
    return ref;
}

DisplayError DisplayServerSim::configureDisplayOrigin(DisplayConfigRef config, DisplayID id, std::int32_t x,
                                                      std::int32_t y) {
    std::lock_guard lock(mutex_);
    auto it = configs_.find(config);
    if (it == configs_.end()) return kDisplayIllegalArgument;
    // setFailOrigin makes this display refuse origins here, before anything is queued.
    if (!findLocked(id) || failOrigin_.count(id)) return kDisplayIllegalArgument;
    it->second.push_back({Change::Origin, id, x, y});
    return kDisplaySuccess;
}

DisplayError DisplayServerSim::configureDisplayMode(DisplayConfigRef config, DisplayID id, std::int32_t modeIndex) {
    std::lock_guard lock(mutex_);
    auto it = configs_.find(config);
    const Entry* e = findLocked(id);
    if (it == configs_.end() || !e) return kDisplayIllegalArgument;
    // The mode index is checked against the modes at queue time; completion applies it without
    // checking again.
    if (modeIndex < 0 || static_cast<std::size_t>(modeIndex) >= e->setup.modes.size()) return kDisplayIllegalArgument;
    it->second.push_back({Change::Mode, id, modeIndex, 0});
    return kDisplaySuccess;
}

DisplayError DisplayServerSim::configureDisplayMirrorOfDisplay(DisplayConfigRef config, DisplayID id,
                                                               DisplayID master) {
    std::lock_guard lock(mutex_);
    auto it = configs_.find(config);
    // A master of 0 queues un-mirroring; a display cannot mirror itself.
    if (it == configs_.end() || !findLocked(id) || (master && !findLocked(master)) || master == id)
        return kDisplayIllegalArgument;
    it->second.push_back({Change::Mirror, id, static_cast<std::int32_t>(master), 0});
    return kDisplaySuccess;
}

DisplayError DisplayServerSim::completeConfigurationUnannounced(DisplayConfigRef config, ConfigureOption option) {
    std::lock_guard lock(mutex_);
    auto it = configs_.find(config);
    if (it == configs_.end()) return kDisplayIllegalArgument;
    // The changes are taken and the reference erased before the failure check, so a failed
    // completion also ends the configuration and its changes are not applied.
    auto changes = std::move(it->second);
    configs_.erase(it);
    if (failComplete_) return kDisplayCannotComplete;
    // Changes apply in queue order, so a later origin for the same display overrides an earlier
    // one.
    for (const Change& c : changes) {
        Entry* e = findLocked(c.id);
        if (!e) continue;  // gone while the configuration was open
        switch (c.kind) {
            case Change::Origin: e->origin = {static_cast<double>(c.a), static_cast<double>(c.b)}; break;
            case Change::Mode: e->setup.currentMode = c.a; break;
            case Change::Mirror: e->mirrorOf = static_cast<DisplayID>(c.a); break;
        }
    }
    // Counts only successful completions.
    ++completed_;
    return kDisplaySuccess;
}

DisplayError DisplayServerSim::cancelConfiguration(DisplayConfigRef config) {
    std::lock_guard lock(mutex_);
    // erase returns how many entries it removed, so an unknown reference gives
    // kDisplayIllegalArgument.
    return configs_.erase(config) ? kDisplaySuccess : kDisplayIllegalArgument;
}

std::vector<ScreenInfo> DisplayServerSim::screens() {
    std::lock_guard lock(mutex_);
    std::vector<ScreenInfo> result;
    const DisplayID mainID = mainLocked();
    const Entry* mainEntry = findLocked(mainID);
    if (!mainEntry) return result;
    // Frames turn y upward from the bottom of the main display: with a main display 982 high, a
    // display at y 0 and 1080 high gets y 982 - 1080 = -98.
    const double mainHeight = boundsLocked(*mainEntry).height;
    auto add = [&](DisplayID id) {
        const Entry& e = displays_.at(id);
        const DisplayRect b = boundsLocked(e);
        ScreenInfo s;
        s.displayID = id;
        s.frame = {b.x, mainHeight - (b.y + b.height), b.width, b.height};
        s.visibleFrame = s.frame;
        // The visible frame keeps the bottom edge and loses menuBarHeight off its height, never
        // below 0.
        s.visibleFrame.height = std::max(0.0, s.frame.height - e.setup.menuBarHeight);
        result.push_back(s);
    };
    // The main display comes first, then the others in order of addition, without mirrors.
    add(mainID);
    for (DisplayID id : order_) {
        if (id != mainID && !displays_.at(id).mirrorOf) add(id);
    }
    return result;
}

std::vector<rt::Value::Dictionary> DisplayServerSim::registryDisplayInfo() {
    std::lock_guard lock(mutex_);
    std::vector<rt::Value::Dictionary> result;
    for (DisplayID id : order_) {
        const Setup& s = displays_.at(id).setup;
        if (!s.inRegistry) continue;
        rt::Value::Dictionary info;
        // Sentinel values leave their keys out of the registry entry.
        if (s.vendor != kDisplayUnknownNumber) info["DisplayVendorID"] = static_cast<std::int64_t>(s.vendor);
        if (s.model != kDisplayUnknownNumber) info["DisplayProductID"] = static_cast<std::int64_t>(s.model);
        if (s.serial != 0) info["DisplaySerialNumber"] = static_cast<std::int64_t>(s.serial);
        if (!s.name.empty()) info["DisplayProductName"] = rt::Value::Dictionary{{"en_US", s.name}};
        result.push_back(std::move(info));
    }
    return result;
}

// Observers hear of a change after the lock is released, so they may read
// the displays at once.
DisplayID DisplayServerSim::addDisplay(Setup setup) {
    const DisplayID id = addDisplayUnannounced(std::move(setup));
    announceChange();
    return id;
}

void DisplayServerSim::removeDisplay(DisplayID id) {
    removeDisplayUnannounced(id);
    announceChange();
}

bool DisplayServerSim::setDisplaySize(DisplayID id, std::uint32_t width, std::uint32_t height) {
    const bool changed = setDisplaySizeUnannounced(id, width, height);
    // An unknown display changes nothing and announces nothing.
    if (changed) announceChange();
    return changed;
}

DisplayError DisplayServerSim::completeConfiguration(DisplayConfigRef config, ConfigureOption option) {
    const DisplayError error = completeConfigurationUnannounced(config, option);
    // A failed or unknown configuration announces nothing.
    if (error == kDisplaySuccess) announceChange();
    return error;
}

void DisplayServerSim::setChangeObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    changeObserver_ = std::move(observer);
}

void DisplayServerSim::announceChange() {
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        // The observer is copied under the lock, so setChangeObserver during the call does not
        // destroy the function that is running, and the observer may call back into this server.
        observer = changeObserver_;
    }
    if (observer) observer();
}

}  // namespace platform
