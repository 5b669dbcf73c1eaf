/*
 * Keeps the layout groups, the replacement virtual display and the expected glasses position in
 * per-runtime state, and drives the displays from them. setupDummyGroups() must run before the
 * other calls find any groups or replacement. Teardown disconnects groups and replacement before
 * the display list is rebuilt; resolution switching rebuilds the list first, then moves each
 * application-made virtual display to the mode its slot in the selected group asks for.
 */
#include "display/DummyManager.h"

#include <algorithm>
#include <cctype>

#include "display/DisplayManager.h"
#include "display/DisplayText.h"
#include "display/QXDummyGroups.h"
#include "display/QXDumyLayoutManager.h"
#include "display/Screen.h"
#include "platform/DisplayServer.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "services/QXLogger.h"
#include "services/QXPreferences.h"

// Made in the runtime on first use, with the display server of the
// runtime's world (none in a world without displays, where only the kept
// state is read).
struct DummyManager::State {
    std::shared_ptr<platform::DisplayServer> server = platform::find<platform::DisplayServer>();
    std::vector<std::shared_ptr<QXDummyGroup>> dummyGroups;
    std::optional<QXDefinedDummy> replacementDummy;
    double shouldY = DummyManager::kInitialShouldY;
};

DummyManager::State& DummyManager::state() { return *rt::Runtime::current().shared<State>(); }

std::vector<std::shared_ptr<QXDummyGroup>>& DummyManager::dummyGroups() { return state().dummyGroups; }
std::optional<QXDefinedDummy>& DummyManager::replacementDummy() { return state().replacementDummy; }
double& DummyManager::shouldY() { return state().shouldY; }

void DummyManager::setupDummyGroups() {
    auto& s = state();
    s.dummyGroups = {std::make_shared<HorizonThreeDummys>(), std::make_shared<VerticalThreeDummys>(),
                     std::make_shared<CrossFiveDummys>(),    std::make_shared<UltraWideDummy>(),
                     std::make_shared<UltraWideDummy219>(),  std::make_shared<HorizonOneDummys>(),
                     std::make_shared<HorizonTwoDummys>(),   std::make_shared<HorizonPortraitDummys>()};
    // The replacement uses the 16:9 definition and a fixed serial, so its identity is the same
    // after every setup.
    s.replacementDummy = QXDefinedDummy{
        std::make_shared<Dummy>(DummyDefinition::standard16x9(), kReplacementSerialNum),
        {0, 0, 1920, 1080},
        {1920, 1080, true},
        {1600, 900, true},
    };
}

void DummyManager::disconnectAllDummys() {
    for (const auto& group : dummyGroups()) group->disconnectAll();
    // The replacement is disconnected only once setup has made it; the list is rebuilt last so it
    // no longer holds the removed displays.
    if (auto& replacement = replacementDummy()) replacement->dummy->disconnect(false);
    configureDisplays();
}

double DummyManager::layoutPhysicalWidth() {
    // Extend mode lays out against 1920x1080; otherwise the physical display's size is used, with
    // 1920 when there is none.
    if (QXPreferences::shared()->isExtendMode()) return 1920;
    auto physical = DisplayManager::phsicalDisplay();
    return physical ? static_cast<double>(physical->width) : 1920;
}

double DummyManager::layoutPhysicalHeight() {
    if (QXPreferences::shared()->isExtendMode()) return 1080;
    auto physical = DisplayManager::phsicalDisplay();
    return physical ? static_cast<double>(physical->height) : 1080;
}

bool DummyManager::checkLayout() {
    auto screen = screenForDisplayID(state().server, DisplayManager::glassDisplay());
    // Without a glasses screen there is nothing to check, and the layout counts as correct.
    if (!screen) {
        QXLogger::log(OSLogType::Info, "Quorix Dislay not found");
        return true;
    }
    const auto visible = screen->visibleFrame();
    // A frame at y 1000 with height 1000 gives 1500, which passes the initial 1080.
    const double resultY = visible.y + visible.height * 0.5;
    QXLogger::log(OSLogType::Info, "Check layout resultY: " + displaytext::number(resultY) +
                                       " shouldY: " + displaytext::number(shouldY()) + " , resultY should bigger");
    if (resultY < shouldY()) {
        QXLogger::log(OSLogType::Error, "Dummys layout error");
        analyticsEvents().logEventWithName("Dummys layout error", {});
        return false;
    }
    return true;
}

namespace {

bool nameSaysDummy(std::uint32_t displayID) {
    std::string name = DisplayManager::productName(displayID);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // The same case-insensitive test as DisplayManager::isDummy, without its log line.
    return name.find("dummy") != std::string::npos;
}

// The resolution the layout wants of the virtual display with this identifier.
std::optional<QXDummyResolution> wantedResolution(std::uint32_t displayID, const QXDummyGroup& group) {
    const bool large = QXPreferences::shared()->isLargeFontMode();
    // Large-font mode picks the large-mode resolution of the slot.
    auto pick = [&](const QXDefinedDummy& d) { return large ? d.largeModeResolution : d.preferredResolution; };
    for (const auto& slot : group.definedDummys()) {
        // Empty slots are skipped; the replacement is searched only after the group finds no
        // match.
        if (slot && slot->dummy->displayIdentifier == displayID) return pick(*slot);
    }
    const auto& replacement = DummyManager::replacementDummy();
    if (replacement && replacement->dummy->displayIdentifier == displayID) return pick(*replacement);
    return std::nullopt;
}

bool same(const Display::Resolution& r, const QXDummyResolution& wanted) {
    return static_cast<std::int64_t>(r.width) == wanted.width && static_cast<std::int64_t>(r.height) == wanted.height &&
           r.hiDPI == wanted.hiDPI;
}

}  // namespace

void DummyManager::setAllDisplaysResolution() {
    QXLogger::log(OSLogType::Info, "setAllDisplaysResolution()");
    // Rebuilt first so identifiers and mode keys are those of the displays online now.
    configureDisplays();
    // Copied: a mode switch must not disturb the walk.
    const auto displays = DisplayManager::displays();
    for (const auto& [key, display] : displays) {
        // Dummy-named displays that no layout owns pass this test but find no wanted resolution
        // and are left alone.
        if (!nameSaysDummy(display->identifier)) continue;
        displaytext::systemLog("Display seems to be a BetterDummy created dummy.");
        auto curIt = display->resolutions.find(display->currentResolution);
        // A display whose current mode is missing from its listed modes is skipped.
        if (curIt == display->resolutions.end()) continue;
        const Display::Resolution cur = curIt->second;
        const auto modes = display->resolutions;
        for (const auto& [modeKey, mode] : modes) {
            auto wanted = wantedResolution(display->identifier, *QXDumyLayoutManager::selectedGroup());
            if (!wanted || !same(mode, *wanted)) continue;
            // A display already running the wanted mode is not switched; at most one switch is
            // made per display.
            if (same(cur, *wanted)) {
                QXLogger::log(OSLogType::Info, "Current resolution alreay found: " + cur.description() + ", continue.");
                continue;
            }
            QXLogger::log(OSLogType::Info,
                          "Change to resolution " + wanted->description() + " with key: " + std::to_string(modeKey));
            display->setMode(modeKey);
            break;
        }
    }
}
