/*
 * Keeps the runtime's picture of the online displays and answers questions about single display
 * identifiers through the display server. configureDisplays() clears the state, asks for up to
 * kMaxDisplays online identifiers, builds a Display for each, then sorts them into the built-in,
 * glasses and external slots and numbers clashing names. The accessors only read what the last
 * rebuild left, so they answer empty or null until configureDisplays() has run in the current
 * runtime.
 */
#include "display/DisplayManager.h"

#include <algorithm>
#include <cctype>

#include "display/DisplayText.h"
#include "platform/DisplayServer.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"

// Made in the runtime on first use, with the display server of the
// runtime's world (none in a world without displays, where only the kept
// state is read).
struct DisplayManager::State {
    std::shared_ptr<platform::DisplayServer> server = platform::find<platform::DisplayServer>();
    std::map<int, std::shared_ptr<Display>> displays;
    int displayCount = 0;
    std::shared_ptr<Display> builtInDisplay;
    std::shared_ptr<Display> glassDisplay;
    std::vector<std::shared_ptr<Display>> externalDisplays;
};

// Each runtime gets its own State, made on first call, and every accessor and both friend
// functions reach it through here.
DisplayManager::State& DisplayManager::state() { return *rt::Runtime::current().shared<State>(); }

std::map<int, std::shared_ptr<Display>>& DisplayManager::displays() { return state().displays; }
int DisplayManager::displayCount() { return state().displayCount; }
std::shared_ptr<Display> DisplayManager::builtInDisplay() { return state().builtInDisplay; }
std::shared_ptr<Display> DisplayManager::glassDisplay() { return state().glassDisplay; }
const std::vector<std::shared_ptr<Display>>& DisplayManager::externalDisplays() { return state().externalDisplays; }

std::shared_ptr<Display> DisplayManager::phsicalDisplay() {
    auto& s = state();
    // The built-in display wins even when external monitors are present; with neither, the caller
    // gets null.
    if (s.builtInDisplay) return s.builtInDisplay;
    if (!s.externalDisplays.empty()) return s.externalDisplays.front();
    return nullptr;
}

std::string DisplayManager::productName(std::uint32_t displayID) {
    static const std::string kUnknown = "Unknown";
    auto info = state().server->infoDictionary(displayID);
    if (!info) return kUnknown;
    auto it = info->find("DisplayProductName");
    if (it == info->end()) return kUnknown;
    const auto* names = it->second.asDictionary();
    if (!names) return kUnknown;
    // The en_US name is preferred; failing that, the first entry holding a string is used, in the
    // order the dictionary yields them.
    if (auto en = names->find("en_US"); en != names->end()) {
        if (auto text = en->second.asString()) return *text;
    }
    for (const auto& [locale, value] : *names) {
        if (auto text = value.asString()) return *text;
    }
    return kUnknown;
}

bool DisplayManager::isVirtual(std::uint32_t displayID) {
    auto info = state().server->infoDictionary(displayID);
    if (!info) return false;
    auto flag = [&](const char* key) -> std::optional<bool> {
        auto it = info->find(key);
        return it == info->end() ? std::nullopt : it->second.asBool();
    };
    // The virtual-device key decides whenever it is present, even as false: a display reporting it
    // false and AirPlay true counts as not virtual.
    if (auto isVirtualDevice = flag("kCGDisplayIsVirtualDevice")) return *isVirtualDevice;
    if (auto isAirPlay = flag("kCGDisplayIsAirPlay")) return *isAirPlay;
    return false;
}

namespace {

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

bool DisplayManager::isDummy(std::uint32_t displayID) {
    // The match ignores case; a display without a name reads "Unknown" and is never a dummy.
    if (!contains(lowercased(productName(displayID)), "dummy")) return false;
    displaytext::systemLog("Display seems to be a BetterDummy created dummy.");
    return true;
}

void configureDisplays() {
    QXLogger::log(OSLogType::Info, "configureDisplays()");
    auto& s = DisplayManager::state();
    // Everything is cleared before the list is asked for, so a failed query leaves no displays and
    // a count of zero.
    s.displays.clear();
    s.displayCount = 0;
    s.externalDisplays.clear();
    s.glassDisplay.reset();
    s.builtInDisplay.reset();

    auto& server = s.server;
    auto online = server->onlineDisplayList(DisplayManager::kMaxDisplays);
    if (!online) {
        displaytext::systemLog("Unable to get display list.");
        return;
    }
    for (std::uint32_t id : *online) {
        if (id == 0) continue;
        const std::string name = DisplayManager::productName(id);
        const std::uint32_t vendor = server->vendorNumber(id);
        const std::uint32_t model = server->modelNumber(id);
        const std::uint32_t serial = server->serialNumber(id);
        const bool dummy = DisplayManager::isDummy(id);
        const bool isVirtual = DisplayManager::isVirtual(id);
        auto display = std::make_shared<Display>(server, id, name, vendor, model, serial, isVirtual, dummy);

        displaytext::systemLog(std::string("Display found -") + (isVirtual ? " VIRTUAL" : "") + (dummy ? " DUMMY" : "") +
                               " id: " + std::to_string(id) + ", name: " + name + ", vendor: " + std::to_string(vendor) +
                               ", model: " + std::to_string(model) + ", s/n: " + std::to_string(serial));

        s.displayCount += 1;
        // Keys run 1, 2, 3 in the order the server lists the displays, so after the rebuild
        // displayCount equals the highest key.
        s.displays[s.displayCount] = display;
        // A later match replaces an earlier one, so the last listed built-in or glasses display is
        // kept. Unlike the dummy test, the glasses mark is matched with its case.
        if (server->isBuiltin(id)) s.builtInDisplay = display;
        if (contains(name, DisplayManager::kGlassNameMark)) s.glassDisplay = display;
        // Only a real monitor is external: not a dummy, not virtual, not built-in, not the
        // glasses, and with no "Unknown" in its name.
        if (!dummy && !isVirtual && !server->isBuiltin(id) && !contains(name, DisplayManager::kGlassNameMark) &&
            !contains(name, "Unknown")) {
            s.externalDisplays.push_back(display);
            QXLogger::log(OSLogType::Info, "externalDisplays: " + name);
        }
    }

    // Displays that share a name get " (1)", " (2)" ... so menus can tell
    // them apart; their prefsId keeps the plain name.
    std::map<std::string, int> counts;
    // The slots hold the same Display objects, so they show the numbered names too. Example: two
    // displays named "Monitor" become "Monitor (1)" and "Monitor (2)" in key order, while a lone
    // "Panel" keeps its name.
    for (const auto& [key, display] : s.displays) counts[display->name] += 1;
    std::map<std::string, int> seen;
    for (auto& [key, display] : s.displays) {
        const std::string original = display->name;
        if (counts[original] < 2) continue;
        display->name = original + " (" + std::to_string(++seen[original]) + ")";
    }
}

bool quorixDisplayConnected() {
    auto& server = DisplayManager::state().server;
    auto online = server->onlineDisplayList(DisplayManager::kMaxDisplays);
    if (!online) {
        QXLogger::log(OSLogType::Error, "quorixDisplayConnected: Unable to get display list.");
        return false;
    }
    for (std::uint32_t id : *online) {
        // A failed list and a list without the mark both give false.
        if (id != 0 && contains(DisplayManager::productName(id), DisplayManager::kGlassNameMark)) return true;
    }
    return false;
}
