#include "platform/linux/LinuxBackends.h"
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/DisplayPanelName.h"
#include "platform/linux/DisplayServerX11.h"
#include <X11/Xatom.h>

namespace platform {

namespace {

bool swapsSides(Rotation rotation) { return rotation & (RR_Rotate_90 | RR_Rotate_270); }

constexpr double kMillimetresPerInch = 25.4;
constexpr double kAssumedDpi = 96;

}  // namespace

DisplayServerX11::DisplayServerX11(std::shared_ptr<DisplayX11Connection> connection) : x_(std::move(connection)) {}

std::optional<DisplayX11Connection::Output> DisplayServerX11::findLocked(DisplayID id) {
    for (auto& out : x_->outputsLocked()) {
        if (out.id == id) return out;
    }
    return std::nullopt;
}

DisplayRect DisplayServerX11::globalBoundsLocked(const DisplayX11Connection::Output& out, DisplayPoint origin) {
    if (!out.active()) return {};
    return {out.x - origin.x, out.y - origin.y, static_cast<double>(out.width), static_cast<double>(out.height)};
}

std::optional<std::vector<DisplayID>> DisplayServerX11::onlineDisplayList(std::size_t maxDisplays) {
    if (!x_ || !x_->hasRandr()) return std::nullopt;
    std::lock_guard lock(x_->mutex());
    std::vector<DisplayID> ids;
    for (const auto& out : x_->outputsLocked()) {
        if (ids.size() == maxDisplays) break;
        ids.push_back(static_cast<DisplayID>(out.id));
    }
    return ids;
}

DisplayID DisplayServerX11::mainDisplayID() {
    if (!x_) return 0;
    std::lock_guard lock(x_->mutex());
    auto main = x_->mainOutputLocked(x_->outputsLocked());
    return main ? static_cast<DisplayID>(main->id) : 0;
}

std::uint32_t DisplayServerX11::vendorNumber(DisplayID id) {
    if (!x_) return kDisplayUnknownNumber;
    std::lock_guard lock(x_->mutex());
    auto out = findLocked(id);
    return out ? parseEdid(out->edid).vendor.value_or(kDisplayUnknownNumber) : kDisplayUnknownNumber;
}

std::uint32_t DisplayServerX11::modelNumber(DisplayID id) {
    if (!x_) return kDisplayUnknownNumber;
    std::lock_guard lock(x_->mutex());
    auto out = findLocked(id);
    return out ? parseEdid(out->edid).product.value_or(kDisplayUnknownNumber) : kDisplayUnknownNumber;
}

std::uint32_t DisplayServerX11::serialNumber(DisplayID id) {
    if (!x_) return 0;
    std::lock_guard lock(x_->mutex());
    auto out = findLocked(id);
    return out ? parseEdid(out->edid).serial.value_or(0) : 0;
}

bool DisplayServerX11::isBuiltin(DisplayID id) {
    if (!x_) return false;
    std::lock_guard lock(x_->mutex());
    auto out = findLocked(id);
    return out && isPanelName(out->name);
}

// The product name from the EDID; a display without one goes by its
// output's name, which is how the X server tells it apart.
std::optional<rt::Value::Dictionary> DisplayServerX11::infoDictionary(DisplayID id) {
    if (!x_) return std::nullopt;
    std::lock_guard lock(x_->mutex());
    auto out = findLocked(id);
    if (!out) return std::nullopt;
    rt::Value::Dictionary info;
    const std::string name = parseEdid(out->edid).name.value_or(out->name);
    info["DisplayProductName"] = rt::Value::Dictionary{{"en_US", name}};
    if (out->name.rfind("VIRTUAL", 0) == 0) info["kCGDisplayIsVirtualDevice"] = true;
    return info;
}

DisplayRect DisplayServerX11::bounds(DisplayID id) {
    if (!x_) return {};
    std::lock_guard lock(x_->mutex());
    auto outputs = x_->outputsLocked();
    auto main = x_->mainOutputLocked(outputs);
    const DisplayPoint origin = main ? DisplayPoint{double(main->x), double(main->y)} : DisplayPoint{};
    for (const auto& out : outputs) {
        if (out.id == id) return globalBoundsLocked(out, origin);
    }
    return {};
}

int DisplayServerX11::numberOfDisplayModes(DisplayID id) {
    if (!x_) return 0;
    std::lock_guard lock(x_->mutex());
    auto out = findLocked(id);
    return out ? static_cast<int>(out->modes.size()) : 0;
}

int DisplayServerX11::currentDisplayMode(DisplayID id) {
    if (!x_) return -1;
    std::lock_guard lock(x_->mutex());
    auto out = findLocked(id);
    if (!out || !out->active()) return -1;
    auto it = std::find(out->modes.begin(), out->modes.end(), out->mode);
    return it == out->modes.end() ? -1 : static_cast<int>(it - out->modes.begin());
}

std::optional<DisplayModeDescription> DisplayServerX11::displayModeDescription(DisplayID id, int index) {
    if (!x_) return std::nullopt;
    std::lock_guard lock(x_->mutex());
    auto out = findLocked(id);
    if (!out || index < 0 || static_cast<std::size_t>(index) >= out->modes.size()) return std::nullopt;
    auto info = x_->modeInfoLocked(out->modes[static_cast<std::size_t>(index)]);
    if (!info) return std::nullopt;
    DisplayModeDescription d;
    d.modeNumber = static_cast<std::uint32_t>(info->id);
    const bool swap = out->active() && swapsSides(out->rotation);
    d.width = swap ? info->height : info->width;
    d.height = swap ? info->width : info->height;
    d.bitDepth = static_cast<std::uint32_t>(DefaultDepth(x_->display(), DefaultScreen(x_->display())));
    d.refreshRate = static_cast<std::uint16_t>(std::lround(info->refresh));
    d.scale = 1.0f;
    return d;
}

std::optional<DisplayConfigRef> DisplayServerX11::beginConfiguration() {
    if (!x_ || !x_->hasRandr()) return std::nullopt;
    std::lock_guard lock(configMutex_);
    DisplayConfigRef ref = nextConfig_++;
    configs_[ref] = {};
    return ref;
}

DisplayError DisplayServerX11::configureDisplayOrigin(DisplayConfigRef config, DisplayID id, std::int32_t x,
                                                      std::int32_t y) {
    {
        std::lock_guard lock(x_->mutex());
        auto out = findLocked(id);
        if (!out || !out->active()) return kDisplayIllegalArgument;
    }
    std::lock_guard lock(configMutex_);
    auto it = configs_.find(config);
    if (it == configs_.end()) return kDisplayIllegalArgument;
    it->second.origins[id] = {static_cast<double>(x), static_cast<double>(y)};
    return kDisplaySuccess;
}

DisplayError DisplayServerX11::configureDisplayMode(DisplayConfigRef config, DisplayID id, std::int32_t modeIndex) {
    RRMode mode = 0;
    {
        std::lock_guard lock(x_->mutex());
        auto out = findLocked(id);
        if (!out || !out->active() || modeIndex < 0 || static_cast<std::size_t>(modeIndex) >= out->modes.size())
            return kDisplayIllegalArgument;
        mode = out->modes[static_cast<std::size_t>(modeIndex)];
    }
    std::lock_guard lock(configMutex_);
    auto it = configs_.find(config);
    if (it == configs_.end()) return kDisplayIllegalArgument;
    it->second.modes[id] = mode;
    return kDisplaySuccess;
}

DisplayError DisplayServerX11::configureDisplayMirrorOfDisplay(DisplayConfigRef config, DisplayID id,
                                                               DisplayID master) {
    if (id == master) return kDisplayIllegalArgument;
    std::lock_guard lock(configMutex_);
    auto it = configs_.find(config);
    if (it == configs_.end()) return kDisplayIllegalArgument;
    it->second.mirrors[id] = master;
    return kDisplaySuccess;
}

DisplayError DisplayServerX11::cancelConfiguration(DisplayConfigRef config) {
    std::lock_guard lock(configMutex_);
    return configs_.erase(config) ? kDisplaySuccess : kDisplayIllegalArgument;
}

DisplayError DisplayServerX11::completeConfiguration(DisplayConfigRef config, ConfigureOption) {
    Pending pending;
    {
        std::lock_guard lock(configMutex_);
        auto it = configs_.find(config);
        if (it == configs_.end()) return kDisplayIllegalArgument;
        pending = std::move(it->second);
        configs_.erase(it);
    }
    std::lock_guard lock(x_->mutex());
    ::Display* dpy = x_->display();
    auto outputs = x_->outputsLocked();
    auto main = x_->mainOutputLocked(outputs);
    const DisplayPoint origin = main ? DisplayPoint{double(main->x), double(main->y)} : DisplayPoint{};

    struct Planned {
        DisplayX11Connection::Output out;
        RRMode mode;
        double gx, gy;
        unsigned width, height;
    };
    std::vector<Planned> plan;
    for (const auto& out : outputs) {
        if (!out.active()) continue;
        Planned p{out, out.mode, out.x - origin.x, out.y - origin.y, out.width, out.height};
        if (auto m = pending.modes.find(out.id); m != pending.modes.end()) {
            auto info = x_->modeInfoLocked(m->second);
            if (!info) return kDisplayIllegalArgument;
            p.mode = m->second;
            p.width = swapsSides(out.rotation) ? info->height : info->width;
            p.height = swapsSides(out.rotation) ? info->width : info->height;
        }
        if (auto o = pending.origins.find(out.id); o != pending.origins.end()) {
            p.gx = o->second.x;
            p.gy = o->second.y;
        }
        plan.push_back(p);
    }
    // A mirrored display shows its master's picture from the same place.
    for (auto& p : plan) {
        auto m = pending.mirrors.find(p.out.id);
        if (m == pending.mirrors.end() || m->second == 0) continue;
        for (const auto& master : plan) {
            if (master.out.id == m->second) {
                p.gx = master.gx;
                p.gy = master.gy;
            }
        }
    }
    if (plan.empty()) return kDisplaySuccess;

    double minX = plan.front().gx, minY = plan.front().gy, maxX = 0, maxY = 0;
    for (const auto& p : plan) {
        minX = std::min(minX, p.gx);
        minY = std::min(minY, p.gy);
    }
    for (const auto& p : plan) {
        maxX = std::max(maxX, p.gx - minX + p.width);
        maxY = std::max(maxY, p.gy - minY + p.height);
    }
    int minW = 0, minH = 0, maxW = INT_MAX, maxH = INT_MAX;
    XRRGetScreenSizeRange(dpy, x_->root(), &minW, &minH, &maxW, &maxH);
    if (maxX > maxW || maxY > maxH) return kDisplayIllegalArgument;
    const int newW = std::max(minW, static_cast<int>(maxX));
    const int newH = std::max(minH, static_cast<int>(maxY));
    const int oldW = DisplayWidth(dpy, DefaultScreen(dpy));
    const int oldH = DisplayHeight(dpy, DefaultScreen(dpy));

    auto setSize = [&](int w, int h) {
        if (w == DisplayWidth(dpy, DefaultScreen(dpy)) && h == DisplayHeight(dpy, DefaultScreen(dpy))) return;
        XRRSetScreenSize(dpy, x_->root(), w, h, static_cast<int>(std::lround(w * kMillimetresPerInch / kAssumedDpi)),
                         static_cast<int>(std::lround(h * kMillimetresPerInch / kAssumedDpi)));
    };
    const bool ok = x_->runChecked([&] {
        XGrabServer(dpy);
        // Large enough for the old and the new places, so every CRTC fits at
        // every step; then exactly the new size.
        setSize(std::max(oldW, newW), std::max(oldH, newH));
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, x_->root());
        for (const auto& p : plan) {
            const int rx = static_cast<int>(p.gx - minX);
            const int ry = static_cast<int>(p.gy - minY);
            if (rx == p.out.x && ry == p.out.y && p.mode == p.out.mode) continue;
            RROutput id = p.out.id;
            XRRSetCrtcConfig(dpy, resources, p.out.crtc, CurrentTime, rx, ry, p.mode, p.out.rotation, &id, 1);
        }
        if (resources) XRRFreeScreenResources(resources);
        setSize(newW, newH);
        // The display at the global origin is the main display.
        for (const auto& p : plan) {
            if (p.gx == 0 && p.gy == 0) XRRSetOutputPrimary(dpy, x_->root(), p.out.id);
        }
        XUngrabServer(dpy);
    });
    return ok ? kDisplaySuccess : kDisplayCannotComplete;
}

namespace {

// The work area the desktop's panels leave free, in root coordinates.
std::optional<DisplayRect> workArea(::Display* dpy, ::Window root) {
    const Atom atom = XInternAtom(dpy, "_NET_WORKAREA", True);
    if (atom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<DisplayRect> result;
    if (XGetWindowProperty(dpy, root, atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) ==
            Success &&
        data) {
        if (format == 32 && count >= 4) {
            const long* v = reinterpret_cast<const long*>(data);
            result = DisplayRect{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
        }
        XFree(data);
    }
    return result;
}

DisplayRect intersect(const DisplayRect& a, const DisplayRect& b) {
    const double l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const double r = std::min(a.x + a.width, b.x + b.width), btm = std::min(a.y + a.height, b.y + b.height);
    if (r <= l || btm <= t) return {a.x, a.y, 0, 0};
    return {l, t, r - l, btm - t};
}

}  // namespace

std::vector<ScreenInfo> DisplayServerX11::screens() {
    std::vector<ScreenInfo> result;
    if (!x_) return result;
    std::lock_guard lock(x_->mutex());
    auto outputs = x_->outputsLocked();
    auto main = x_->mainOutputLocked(outputs);
    if (!main) return result;
    const auto area = workArea(x_->display(), x_->root());
    const double mainHeight = main->height;
    std::vector<RRCrtc> seen;
    auto add = [&](const DisplayX11Connection::Output& out) {
        // Outputs sharing a CRTC show one picture: one screen.
        if (std::find(seen.begin(), seen.end(), out.crtc) != seen.end()) return;
        seen.push_back(out.crtc);
        const DisplayRect rootRect{double(out.x), double(out.y), double(out.width), double(out.height)};
        const DisplayRect visibleRoot = area ? intersect(rootRect, *area) : rootRect;
        auto toScreen = [&](const DisplayRect& r) {
            const double gx = r.x - main->x;
            const double gy = r.y - main->y;
            return DisplayRect{gx, mainHeight - (gy + r.height), r.width, r.height};
        };
        result.push_back({static_cast<DisplayID>(out.id), toScreen(rootRect), toScreen(visibleRoot)});
    };
    add(*main);
    for (const auto& out : outputs) {
        if (out.active() && out.id != main->id) add(out);
    }
    return result;
}

std::vector<rt::Value::Dictionary> DisplayServerX11::registryDisplayInfo() {
    std::vector<rt::Value::Dictionary> result;
    if (!x_) return result;
    std::lock_guard lock(x_->mutex());
    for (const auto& out : x_->outputsLocked()) {
        const EdidInfo edid = parseEdid(out.edid);
        if (out.edid.empty()) continue;
        rt::Value::Dictionary info;
        if (edid.vendor) info["DisplayVendorID"] = static_cast<std::int64_t>(*edid.vendor);
        if (edid.product) info["DisplayProductID"] = static_cast<std::int64_t>(*edid.product);
        if (edid.serial) info["DisplaySerialNumber"] = static_cast<std::int64_t>(*edid.serial);
        if (edid.name) info["DisplayProductName"] = rt::Value::Dictionary{{"en_US", *edid.name}};
        result.push_back(std::move(info));
    }
    return result;
}

namespace {

// Without an X server every call answers as a machine without displays.
class NoDisplayServer : public DisplayServer {
public:
    std::optional<std::vector<DisplayID>> onlineDisplayList(std::size_t) override { return std::nullopt; }
    DisplayID mainDisplayID() override { return 0; }
    std::uint32_t vendorNumber(DisplayID) override { return kDisplayUnknownNumber; }
    std::uint32_t modelNumber(DisplayID) override { return kDisplayUnknownNumber; }
    std::uint32_t serialNumber(DisplayID) override { return 0; }
    bool isBuiltin(DisplayID) override { return false; }
    std::optional<rt::Value::Dictionary> infoDictionary(DisplayID) override { return std::nullopt; }
    DisplayRect bounds(DisplayID) override { return {}; }
    int numberOfDisplayModes(DisplayID) override { return 0; }
    int currentDisplayMode(DisplayID) override { return -1; }
    std::optional<DisplayModeDescription> displayModeDescription(DisplayID, int) override { return std::nullopt; }
    std::optional<DisplayConfigRef> beginConfiguration() override { return std::nullopt; }
    DisplayError configureDisplayOrigin(DisplayConfigRef, DisplayID, std::int32_t, std::int32_t) override {
        return kDisplayInvalidConnection;
    }
    DisplayError configureDisplayMode(DisplayConfigRef, DisplayID, std::int32_t) override {
        return kDisplayInvalidConnection;
    }
    DisplayError configureDisplayMirrorOfDisplay(DisplayConfigRef, DisplayID, DisplayID) override {
        return kDisplayInvalidConnection;
    }
    DisplayError completeConfiguration(DisplayConfigRef, ConfigureOption) override { return kDisplayInvalidConnection; }
    DisplayError cancelConfiguration(DisplayConfigRef) override { return kDisplayInvalidConnection; }
    std::vector<ScreenInfo> screens() override { return {}; }
    std::vector<rt::Value::Dictionary> registryDisplayInfo() override { return {}; }
};

}  // namespace

std::shared_ptr<DisplayServer> makeDisplayServerX11() {
    auto connection = DisplayX11Connection::shared();
    if (!connection || !connection->hasRandr()) return std::make_shared<NoDisplayServer>();
    return std::make_shared<DisplayServerX11>(std::move(connection));
}

}  // namespace platform
