/*
 * Applies the selected layout in two steps. connectSelectGroup disconnects every virtual display,
 * connects the replacement display when the physical screen cannot take the group's empty slot,
 * and connects the group. After kArrangeDelay on the main queue it sets resolutions and calls
 * layoutDummys. layoutDummys places the physical display, each connected virtual display, the
 * replacement and then every other monitor in one display-server configuration. It commits that
 * configuration permanently and returns DummyManager's check. The selected tag lives in the
 * runtime's shared LayoutState.
 */
#include "display/QXDumyLayoutManager.h"

#include <cmath>
#include <limits>
#include <optional>

#include "display/DisplayManager.h"
#include "display/DisplayText.h"
#include "display/DummyManager.h"
#include "display/QXDummyGroups.h"
#include "platform/DisplayServer.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"
#include "services/QXPreferences.h"

namespace {

// The layout's state in the runtime; the display server is taken from the
// runtime's world when the state is made (none in a world without displays,
// where only the selected tag is read).
struct LayoutState {
    std::uint8_t selectedGroupTag = HorizonThreeDummys::kTag;
    std::shared_ptr<platform::DisplayServer> server = platform::find<platform::DisplayServer>();
};

// A coordinate as the display server takes it; none when it does not fit,
// so a display is never sent to a wrapped-around place.
std::optional<std::int32_t> toInt32(double value) {
    // Truncates toward zero: -1512.7 gives -1512. Values such as 3e9, infinity or NaN give none,
    // and the caller then leaves that display unplaced.
    if (!std::isfinite(value)) return std::nullopt;
    const double truncated = std::trunc(value);
    if (truncated < std::numeric_limits<std::int32_t>::min() || truncated > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(truncated);
}

}  // namespace

// Returns a reference into the runtime's state, so assigning to it changes the selection for every
// later call.
std::uint8_t& QXDumyLayoutManager::selectedGroupTag() {
    return rt::Runtime::current().shared<LayoutState>()->selectedGroupTag;
}

// Searches DummyManager's groups by tag on every call; the last fallback builds a group of its
// own.
std::shared_ptr<QXDummyGroup> QXDumyLayoutManager::selectedGroup() {
    const auto& groups = DummyManager::dummyGroups();
    for (const auto& group : groups) {
        if (group->groupInfo().tag == selectedGroupTag()) return group;
    }
    if (!groups.empty()) return groups.front();
    return std::make_shared<HorizonThreeDummys>();
}

bool QXDumyLayoutManager::isExtendedLayout() {
    const std::uint8_t tag = selectedGroupTag();
    const bool extendMode = QXPreferences::shared()->isExtendMode();
    const bool hasBuiltIn = DisplayManager::builtInDisplay() != nullptr;
    // Vertical and cross layouts are never extended. A portrait layout beside a 2560-wide physical
    // display is not extended either; without a physical display it follows the general rule
    // below.
    if (tag == VerticalThreeDummys::kTag || tag == CrossFiveDummys::kTag) return false;
    if (tag == HorizonPortraitDummys::kTag) {
        if (auto physical = DisplayManager::phsicalDisplay()) {
            return physical->width <= kPortraitMaxPhysicalWidth && hasBuiltIn && extendMode;
        }
    }
    return hasBuiltIn && extendMode;
}

void QXDumyLayoutManager::connectSelectGroup(std::function<void(bool)> finishBlock, std::function<bool()> stillWanted) {
    QXLogger::log(OSLogType::Info, "connectSelectGroup(finishBlock:)");
    auto& clock = rt::Runtime::current().clock();
    double start = clock.uptime();
    // Logs the seconds since the previous lap and restarts the count. It captures by reference and
    // is used only before this function returns.
    auto lap = [&](const char* label) {
        const double now = clock.uptime();
        QXLogger::log(OSLogType::Info, std::string(label) + displaytext::number(now - start));
        start = now;
    };

    DummyManager::disconnectAllDummys();
    lap("time1: ");

    // The replacement display fills the empty slot when there is no physical display, or when the
    // extended arrangement moves the physical display to the left of the layout.
    if (selectedGroup()->hasEmptySlot() && (!DisplayManager::phsicalDisplay() || isExtendedLayout())) {
        if (auto& replacement = DummyManager::replacementDummy()) replacement->dummy->connect(false);
        QXLogger::log(OSLogType::Info, "replacementDummy connect");
    }
    lap("time2: ");

    auto group = selectedGroup();
    group->connectAll();
    lap("time3: ");

    // Capturing group keeps its Dummy objects alive until the block runs, even if the selection
    // changes in the meantime.
    rt::Runtime::current().main().asyncAfter(kArrangeDelay, [group, finishBlock = std::move(finishBlock),
                                                             stillWanted = std::move(stillWanted)] {
        if (stillWanted && !stillWanted()) return;
        DummyManager::setAllDisplaysResolution();
        const bool result = layoutDummys(group);
        if (finishBlock) finishBlock(result);
    });
    lap("time4: ");
}

bool QXDumyLayoutManager::layoutDummys(const std::shared_ptr<QXDummyGroup>& group) {
    QXLogger::log(OSLogType::Info, "layoutDummys()");
    auto& server = rt::Runtime::current().shared<LayoutState>()->server;
    auto config = server->beginConfiguration();
    if (!config) {
        QXLogger::log(OSLogType::Info, "Layout complete failed!");
        return false;
    }
    // rightEdge and edgeY mark where other monitors go: the right edge and y of the rightmost
    // display, or of the topmost one for Vertical three. Example, Horizon three with W = 1920:
    // left at (-1920, 0, 1920, 1080) leaves rightEdge at 0, and right at (1920, 0) raises it to
    // 3840 with edgeY 0.
    double rightEdge = 0;
    double edgeY = 0;
    const bool topMost = group->groupInfo().tag == VerticalThreeDummys::kTag;
    auto track = [&](const platform::DisplayRect& frame) {
        if (topMost) {
            if (frame.y < edgeY) {
                edgeY = frame.y;
                rightEdge = frame.x + frame.width;
            }
        } else if (frame.x + frame.width > rightEdge) {
            rightEdge = frame.x + frame.width;
            edgeY = frame.y;
        }
    };

    if (auto physical = DisplayManager::phsicalDisplay()) {
        if (isExtendedLayout()) {
            // In the extended arrangement the physical display sits just left of x = 0, its right
            // edge touching the layout, at y = kExtendedPhysicalY.
            const auto x = toInt32(-static_cast<double>(physical->width));
            const auto y = toInt32(kExtendedPhysicalY);
            if (x && y) {
                server->configureDisplayOrigin(*config, physical->identifier, *x, *y);
                QXLogger::log(OSLogType::Info,
                              "extended phsicalDisplay origin: " + std::to_string(*x) + " " + std::to_string(*y));
            }
        } else {
            const auto origin = group->mirrorOrigin();
            const auto x = toInt32(origin.x);
            const auto y = toInt32(origin.y);
            if (x && y) {
                server->configureDisplayOrigin(*config, physical->identifier, *x, *y);
                QXLogger::log(OSLogType::Info,
                              "mirror phsicalDisplay origin: " + std::to_string(*x) + " " + std::to_string(*y));
                // With an empty slot the physical display is part of the arrangement, so its right
                // edge seeds the tracking. For example, origin (0, 0) and width 1512 give
                // rightEdge 1512.
                if (group->hasEmptySlot()) {
                    rightEdge = *x + static_cast<double>(physical->width);
                    edgeY = *y;
                }
            }
        }
    }

    for (const auto& slot : group->definedDummys()) {
        // A display that is not connected is left out. One whose origin fails is logged but still
        // tracked, so later monitors are placed as if it stood at its frame.
        if (!slot || !slot->dummy->isConnected) continue;
        const auto x = toInt32(slot->frame.x);
        const auto y = toInt32(slot->frame.y);
        if (!x || !y ||
            server->configureDisplayOrigin(*config, slot->dummy->displayIdentifier, *x, *y) != platform::kDisplaySuccess) {
            QXLogger::log(OSLogType::Info, "Dummy Layout check failed! ");
        }
        QXLogger::log(OSLogType::Info, "Layout Dummy Frame: " + displaytext::rect(slot->frame));
        track(slot->frame);
    }

    if (const auto& replacement = DummyManager::replacementDummy(); replacement && replacement->dummy->isConnected) {
        const auto x = toInt32(replacement->frame.x);
        const auto y = toInt32(replacement->frame.y);
        if (x && y) server->configureDisplayOrigin(*config, replacement->dummy->displayIdentifier, *x, *y);
        track(replacement->frame);
    }

    // Every other monitor goes to the right of the arrangement, the glasses' first.
    std::vector<std::shared_ptr<Display>> others;
    const auto glass = DisplayManager::glassDisplay();
    for (const auto& [key, display] : DisplayManager::displays()) {
        // The glass display is moved to the front, so it takes the first place at rightEdge.
        if (glass && display->identifier == glass->identifier) others.insert(others.begin(), display);
        else others.push_back(display);
    }
    // The built-in display, else the first external one, counts as the physical display and keeps
    // the place set above.
    std::shared_ptr<Display> physicalForSkip = DisplayManager::builtInDisplay();
    if (!physicalForSkip && !DisplayManager::externalDisplays().empty())
        physicalForSkip = DisplayManager::externalDisplays().front();
    for (std::size_t i = 0; i < others.size(); ++i) {
        const auto& display = others[i];
        QXLogger::log(OSLogType::Info, "Existing display: " + display->description());
        if (display->isDummy || display->isVirtual) continue;
        if (physicalForSkip && display->identifier == physicalForSkip->identifier) continue;
        // Each monitor hangs its bottom edge at edgeY. Example: edgeY 0 and height 1080 give y =
        // -1080, and the first entry, when not skipped, sets shouldY to 1080.
        const double y = edgeY - static_cast<double>(display->height);
        if (i == 0) DummyManager::shouldY() = -y;
        const auto xi = toInt32(rightEdge);
        const auto yi = toInt32(y);
        if (xi && yi) server->configureDisplayOrigin(*config, display->identifier, *xi, *yi);
        // Advances even when the origin did not fit, so the next monitor still goes further right.
        rightEdge += static_cast<double>(display->width);
        QXLogger::log(OSLogType::Info, "Layout useless diaplay: " + display->description() + " Frames:" +
                                           displaytext::rect({static_cast<double>(xi.value_or(0)), static_cast<double>(yi.value_or(0)), 1920.0, 1080.0}));
    }

    if (server->completeConfiguration(*config, platform::ConfigureOption::Permanently) != platform::kDisplaySuccess) {
        QXLogger::log(OSLogType::Info, "Layout complete failed!");
        return false;
    }
    return DummyManager::checkLayout();
}
