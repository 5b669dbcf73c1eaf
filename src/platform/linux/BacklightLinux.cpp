#include "platform/linux/LinuxBackends.h"
#include "platform/linux/BacklightLinux.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

namespace platform {

namespace {

std::optional<long> readNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

}  // namespace

BacklightLinux::BacklightLinux(std::filesystem::path root) : root_(std::move(root)) {}

// The first device by name, so the choice is the same on every call.
std::optional<std::filesystem::path> BacklightLinux::device() const {
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(root_, ec)) {
        if (std::filesystem::exists(entry.path() / "max_brightness", ec)) found.push_back(entry.path());
    }
    if (found.empty()) return std::nullopt;
    std::sort(found.begin(), found.end());
    return found.front();
}

std::int32_t BacklightLinux::getBrightness(DisplayID, float& value) {
    auto dev = device();
    if (!dev) return kNoDevice;
    auto max = readNumber(*dev / "max_brightness");
    auto current = readNumber(*dev / "brightness");
    if (!max || !current || *max <= 0) return kReadFailed;
    value = static_cast<float>(static_cast<double>(*current) / static_cast<double>(*max));
    return 0;
}

std::int32_t BacklightLinux::setBrightness(DisplayID, float value) {
    auto dev = device();
    if (!dev) return kNoDevice;
    auto max = readNumber(*dev / "max_brightness");
    if (!max || *max <= 0 || !std::isfinite(value)) return kReadFailed;
    const double clamped = std::clamp(static_cast<double>(value), 0.0, 1.0);
    std::ofstream out(*dev / "brightness");
    if (!out) return kWriteFailed;
    out << std::lround(clamped * static_cast<double>(*max));
    out.flush();
    return out ? 0 : kWriteFailed;
}

std::shared_ptr<Backlight> makeBacklightLinux() { return std::make_shared<BacklightLinux>(); }

}  // namespace platform
