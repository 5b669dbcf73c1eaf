#pragma once

// The built-in display's brightness (the main display's when there is no
// built-in display), and the value kept under "lastBrightness" while the
// display is dimmed for mirroring.

float getBuiltInDisplayBrightness();
void setBuiltInDisplayBrightness(float value);
// Back to the saved value; a saved value of kDarkBrightnessLimit or less
// (a dimmed display) restores kFallbackBrightness instead.
void restoreBuiltInDisplayBrightness();
// Saves the brightness in force, then turns the display black.
void dimBuiltInDisplay();

// The saved brightness, kFallbackBrightness when nothing is saved.
float lastBrightness();
void setLastBrightness(float value);

inline constexpr const char* kLastBrightnessKey = "lastBrightness";
inline constexpr float kFallbackBrightness = 0.5f;
inline constexpr float kDarkBrightnessLimit = 0.05f;
