#pragma once

#include "platform/DisplayServer.h"
#include "platform/WindowSystem.h"

// Moves other applications' windows that lie on the glasses' screen, where
// the converted picture hides them, back to the top left of the main
// display. Answers whether any window was found there.
bool rescueTrappedWindows(platform::WindowSystem& windows, platform::DisplayServer& displays);
// Whether the window covers some area of the glasses' display.
bool isWindowTrappedInGlassScreen(platform::WindowSystem& windows, platform::DisplayServer& displays,
                                  platform::WindowRef window);

inline constexpr const char* kFinderBundleIdentifier = "com.apple.finder";
