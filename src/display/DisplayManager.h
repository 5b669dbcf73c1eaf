#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/Display.h"

// The application's picture of the online displays: every display, the
// built-in one, the glasses' display and the other monitors. The class has
// no instances; its state belongs to the current runtime and is rebuilt by
// configureDisplays().
class DisplayManager {
public:
    DisplayManager() = delete;

    // Every online display of the last rebuild, keyed 1, 2, 3 ... in the order found.
    static std::map<int, std::shared_ptr<Display>>& displays();
    static int displayCount();
    static std::shared_ptr<Display> builtInDisplay();
    static std::shared_ptr<Display> glassDisplay();
    static const std::vector<std::shared_ptr<Display>>& externalDisplays();
    // The display the layouts are arranged against: the built-in display,
    // else the first external monitor, else none.
    static std::shared_ptr<Display> phsicalDisplay();

    // "Unknown" when the display has no information dictionary or no name.
    static std::string productName(std::uint32_t displayID);
    static bool isDummy(std::uint32_t displayID);
    static bool isVirtual(std::uint32_t displayID);

    // The text the glasses report in their display's product name.
    static constexpr const char* kGlassNameMark = "Quorix";
    // At most this many displays are asked for.
    static constexpr std::size_t kMaxDisplays = 16;

private:
    friend void configureDisplays();
    friend bool quorixDisplayConnected();
    struct State;
    static State& state();
};

// Rebuilds all state of DisplayManager.
void configureDisplays();
// Whether the glasses' display is online; leaves DisplayManager alone.
bool quorixDisplayConnected();
