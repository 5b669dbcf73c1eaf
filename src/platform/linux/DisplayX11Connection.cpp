#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/linux/DisplayX11Connection.h"
#include <X11/Xatom.h>

namespace platform {

namespace {

// X reports errors asynchronously; while checked calls run, errors are
// counted here instead of ending the process.
int gErrors = 0;
int countError(::Display*, XErrorEvent*) {
    ++gErrors;
    return 0;
}

}  // namespace

std::shared_ptr<DisplayX11Connection> DisplayX11Connection::shared() {
    static std::mutex mutex;
    static std::weak_ptr<DisplayX11Connection> current;
    std::lock_guard lock(mutex);
    if (auto existing = current.lock()) return existing;
    XInitThreads();
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    auto made = std::make_shared<DisplayX11Connection>(display);
    current = made;
    return made;
}

DisplayX11Connection::DisplayX11Connection(::Display* display)
    : display_(display), root_(DefaultRootWindow(display)) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    hasRandr_ = XRRQueryExtension(display_, &eventBase, &errorBase) && XRRQueryVersion(display_, &major, &minor) &&
                (major > 1 || (major == 1 && minor >= 2));
}

DisplayX11Connection::~DisplayX11Connection() { XCloseDisplay(display_); }

bool DisplayX11Connection::runChecked(const std::function<void()>& calls) {
    XSync(display_, False);
    gErrors = 0;
    auto previous = XSetErrorHandler(countError);
    calls();
    XSync(display_, False);
    XSetErrorHandler(previous);
    return gErrors == 0;
}

std::vector<DisplayX11Connection::Output> DisplayX11Connection::outputsLocked() {
    std::vector<Output> result;
    if (!hasRandr_) return result;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
    if (!resources) return result;
    const Atom edidAtom = XInternAtom(display_, "EDID", True);
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
        if (!info) continue;
        if (info->connection == RR_Connected) {
            Output out;
            out.id = resources->outputs[i];
            out.name.assign(info->name, static_cast<std::size_t>(info->nameLen));
            out.modes.assign(info->modes, info->modes + info->nmode);
            if (info->crtc) {
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, info->crtc)) {
                    out.crtc = info->crtc;
                    out.mode = crtc->mode;
                    out.x = crtc->x;
                    out.y = crtc->y;
                    out.width = crtc->width;
                    out.height = crtc->height;
                    out.rotation = crtc->rotation;
                    XRRFreeCrtcInfo(crtc);
                }
            }
            if (edidAtom != None) {
                Atom type = None;
                int format = 0;
                unsigned long count = 0;
                unsigned long remaining = 0;
                unsigned char* data = nullptr;
                if (XRRGetOutputProperty(display_, out.id, edidAtom, 0, 256, False, False, AnyPropertyType, &type,
                                         &format, &count, &remaining, &data) == Success &&
                    data) {
                    if (format == 8) out.edid.assign(data, data + count);
                    XFree(data);
                }
            }
            result.push_back(std::move(out));
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return result;
}

std::optional<DisplayX11Connection::ModeInfo> DisplayX11Connection::modeInfoLocked(RRMode mode) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root_);
    if (!resources) return std::nullopt;
    std::optional<ModeInfo> found;
    for (int i = 0; i < resources->nmode; ++i) {
        const XRRModeInfo& m = resources->modes[i];
        if (m.id != mode) continue;
        double vTotal = m.vTotal;
        if (m.modeFlags & RR_DoubleScan) vTotal *= 2;
        if (m.modeFlags & RR_Interlace) vTotal /= 2;
        const double refresh = (m.hTotal && vTotal > 0) ? static_cast<double>(m.dotClock) / (m.hTotal * vTotal) : 0;
        found = ModeInfo{m.id, m.width, m.height, refresh};
        break;
    }
    XRRFreeScreenResources(resources);
    return found;
}

std::optional<DisplayX11Connection::Output> DisplayX11Connection::mainOutputLocked(const std::vector<Output>& outputs) {
    const RROutput primary = hasRandr_ ? XRRGetOutputPrimary(display_, root_) : 0;
    for (const auto& out : outputs) {
        if (out.id == primary && out.active()) return out;
    }
    for (const auto& out : outputs) {
        if (out.active()) return out;
    }
    return std::nullopt;
}

DisplayPoint DisplayX11Connection::originLocked() {
    const auto main = mainOutputLocked(outputsLocked());
    if (!main) return {0, 0};
    return {static_cast<double>(main->x), static_cast<double>(main->y)};
}

EdidInfo parseEdid(const std::vector<std::uint8_t>& edid) {
    EdidInfo info;
    static const std::uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (edid.size() < 128 || !std::equal(kHeader, kHeader + 8, edid.begin())) return info;
    info.vendor = static_cast<std::uint32_t>(edid[8] << 8 | edid[9]);
    info.product = static_cast<std::uint32_t>(edid[10] | edid[11] << 8);
    const std::uint32_t serial =
        static_cast<std::uint32_t>(edid[12]) | static_cast<std::uint32_t>(edid[13]) << 8 |
        static_cast<std::uint32_t>(edid[14]) << 16 | static_cast<std::uint32_t>(edid[15]) << 24;
    if (serial) info.serial = serial;
    for (std::size_t offset = 54; offset + 18 <= 126; offset += 18) {
        const std::uint8_t* d = edid.data() + offset;
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
        std::string name;
        for (int i = 5; i < 18 && d[i] != 0x0A && d[i] != 0; ++i) name += static_cast<char>(d[i]);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) info.name = name;
    }
    return info;
}

}  // namespace platform
