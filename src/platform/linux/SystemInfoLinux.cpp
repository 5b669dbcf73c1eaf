// The machine facts on Linux: uname for the architecture and kernel
// version, DMI for the hardware model, the locale variables for the user's
// preferred languages.
#include "platform/linux/LinuxBackends.h"
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/SystemInfo.h"

namespace platform {

namespace {

// "en_GB.UTF-8" -> "en-GB"; Chinese gets its script, as the user's language
// list names it elsewhere: zh_TW, zh_HK and zh_MO are written in Traditional
// characters, the other regions in Simplified ones.
std::string localeToTag(std::string locale) {
    if (auto at = locale.find_first_of(".@"); at != std::string::npos) locale.erase(at);
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    std::string lang = locale, region;
    if (auto us = locale.find('_'); us != std::string::npos) {
        lang = locale.substr(0, us);
        region = locale.substr(us + 1);
    }
    if (lang == "zh") {
        const bool traditional = region == "TW" || region == "HK" || region == "MO";
        lang += traditional ? "-Hant" : "-Hans";
    }
    return region.empty() ? lang : lang + "-" + region;
}

class LinuxSystemInfo final : public SystemInfo {
public:
    std::string machine() const override {
        utsname u{};
        if (uname(&u) != 0) return {};
        return u.machine;
    }

    std::optional<std::string> modelProperty() const override {
        std::ifstream in("/sys/class/dmi/id/product_name");
        if (!in) return std::nullopt;
        std::string name;
        std::getline(in, name);
        if (name.empty()) return std::nullopt;
        return name;
    }

    int osMajor() const override { return version(0); }
    int osMinor() const override { return version(1); }
    int osPatch() const override { return version(2); }

    std::vector<std::string> preferredLanguages() const override {
        std::vector<std::string> out;
        auto add = [&](const std::string& locale) {
            std::string tag = localeToTag(locale);
            if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
        };
        if (const char* list = std::getenv("LANGUAGE"); list && *list) {
            std::stringstream ss(list);
            std::string item;
            while (std::getline(ss, item, ':')) add(item);
        }
        for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const char* v = std::getenv(var); v && *v) {
                add(v);
                break;
            }
        }
        return out;
    }

private:
    // The kernel release ("6.1.0-18-amd64") stands for the system version.
    int version(int index) const {
        utsname u{};
        if (uname(&u) != 0) return 0;
        int parts[3] = {0, 0, 0};
        std::sscanf(u.release, "%d.%d.%d", &parts[0], &parts[1], &parts[2]);
        return parts[index];
    }
};

}  // namespace

std::shared_ptr<SystemInfo> makeSystemInfoLinux() { return std::make_shared<LinuxSystemInfo>(); }

}  // namespace platform
