/*
 * Shared behaviour of every layout: a resolution printed for log lines, and connecting,
 * disconnecting or checking the slots in capture order. An empty optional marks the user's own
 * screen and is skipped.
 */
#include "display/QXDummyGroup.h"

#include "display/QXDefinedDummy.h"

std::string QXDummyResolution::description() const {
    return "(width: " + std::to_string(width) + ", height: " + std::to_string(height) +
           ", hiDPI: " + (hiDPI ? "true" : "false") + ")";
}

// One failed virtual display does not stop the others.
void QXDummyGroup::connectAll() const {
    for (const auto& slot : definedDummys()) {
        if (slot) slot->dummy->connect(false);
    }
}

void QXDummyGroup::disconnectAll() const {
    for (const auto& slot : definedDummys()) {
        if (slot) slot->dummy->disconnect(false);
    }
}

bool QXDummyGroup::hasEmptySlot() const {
    for (const auto& slot : definedDummys()) {
        if (!slot) return true;
    }
    return false;
}
