#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "display/QXDummyGroup.h"

// The table of layouts and the replacement virtual display, which stands in
// a layout's empty slot when the user's own screen cannot. Used through its
// static members only; the state belongs to the current runtime.
class DummyManager {
public:
    DummyManager() = delete;

    static std::vector<std::shared_ptr<QXDummyGroup>>& dummyGroups();
    static std::optional<QXDefinedDummy>& replacementDummy();
    // What the layout check expects of the glasses' screen; set by the arrangement.
    static double& shouldY();

    // Builds the eight layouts anew and a new replacement virtual display;
    // the old ones, and any virtual display they still held, go away.
    static void setupDummyGroups();
    // Disconnects every layout and the replacement, then rebuilds the display list.
    static void disconnectAllDummys();
    // Switches each of the application's virtual displays to the mode its
    // layout wants.
    static void setAllDisplaysResolution();
    // Whether the glasses' screen ended up where the arrangement meant it to be.
    static bool checkLayout();

    // The size the layouts are built around.
    static double layoutPhysicalWidth();
    static double layoutPhysicalHeight();

    static constexpr std::uint32_t kReplacementSerialNum = 844059002;
    static constexpr double kInitialShouldY = 1080;

private:
    struct State;
    static State& state();
};
