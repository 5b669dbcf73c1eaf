#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "display/QXDummyGroup.h"

// Brings the selected layout onto the screen: connects it and, a moment
// later, sets the modes and arranges every display in one configuration.
class QXDumyLayoutManager {
public:
    QXDumyLayoutManager() = delete;

    static std::uint8_t& selectedGroupTag();  // 1 at start
    // The group of the selected tag, else the first of the table, else a new HorizonThreeDummys.
    static std::shared_ptr<QXDummyGroup> selectedGroup();

    // Returns at once; the finish block runs kArrangeDelay later on the main
    // queue, with true when the layout was applied and passed the check.
    // When stillWanted is given and says no by then, neither the arrangement
    // nor the finish block comes: the caller gave the connection up.
    static void connectSelectGroup(std::function<void(bool)> finishBlock, std::function<bool()> stillWanted = {});
    static bool layoutDummys(const std::shared_ptr<QXDummyGroup>& group);
    static bool isExtendedLayout();

    // Time for new virtual displays to come online before they are arranged.
    static constexpr double kArrangeDelay = 0.4;
    // Where the physical display goes, left of the layout, in the extended arrangement.
    static constexpr double kExtendedPhysicalY = 80;
    // A portrait layout is arranged the extended way only beside a display
    // at most this wide.
    static constexpr double kPortraitMaxPhysicalWidth = 1920;
};
