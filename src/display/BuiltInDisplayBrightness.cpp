/*
 * Reads and sets the brightness of the built-in display, or of the main display when there is
 * none, through the runtime's backlight service, logging each status code without acting on it.
 * Dimming first saves the current brightness in the runtime's user defaults under
 * kLastBrightnessKey. Restoring reads that value back, with a fallback for values too dark to be
 * useful.
 */
#include "display/BuiltInDisplayBrightness.h"

#include "display/DisplayManager.h"
#include "display/DisplayText.h"
#include "platform/Backlight.h"
#include "platform/DisplayServer.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/QXLogger.h"

namespace {

// The backlight and the displays of the runtime's world, taken when the
// brightness is first read or set in the runtime.
struct BrightnessServices {
    std::shared_ptr<platform::Backlight> backlight = platform::use<platform::Backlight>();
    std::shared_ptr<platform::DisplayServer> displays = platform::use<platform::DisplayServer>();
};

// Built once per runtime, so each runtime keeps its own backlight and display services.
BrightnessServices& services() { return *rt::Runtime::current().shared<BrightnessServices>(); }

std::uint32_t targetDisplay() {
    if (auto builtIn = DisplayManager::builtInDisplay()) return builtIn->identifier;
    return services().displays->mainDisplayID();
}

}  // namespace

float lastBrightness() {
    auto value = rt::Runtime::current().standardUserDefaults().number(kLastBrightnessKey);
    return value ? static_cast<float>(*value) : kFallbackBrightness;
}

void setLastBrightness(float value) {
    rt::Runtime::current().standardUserDefaults().set(kLastBrightnessKey, static_cast<double>(value));
}

float getBuiltInDisplayBrightness() {
    // The status is only logged, so on failure the result is whatever the call left in value,
    // starting from 0.5.
    float value = kFallbackBrightness;
    const std::int32_t status = services().backlight->getBrightness(targetDisplay(), value);
    QXLogger::log(OSLogType::Info, "DisplayServicesGetBrightness: " + displaytext::number(value) + ", err is " +
                                       std::to_string(status));
    return value;
}

void setBuiltInDisplayBrightness(float value) {
    const std::int32_t status = services().backlight->setBrightness(targetDisplay(), value);
    QXLogger::log(OSLogType::Info, "DisplayServicesSetBrightness: err is " + std::to_string(status) +
                                       ", set value to " + displaytext::number(value));
}

void restoreBuiltInDisplayBrightness() {
    const float saved = lastBrightness();
    // A saved 0.03 restores 0.5; a saved 0.8 restores 0.8.
    setBuiltInDisplayBrightness(saved > kDarkBrightnessLimit ? saved : kFallbackBrightness);
}

void dimBuiltInDisplay() {
    // Saves before setting 0. If the display is dimmed twice, the second save stores the dark
    // value, which restore then replaces with the fallback.
    setLastBrightness(getBuiltInDisplayBrightness());
    setBuiltInDisplayBrightness(0.0f);
}
