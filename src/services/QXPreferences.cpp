/*
 * Stores the user's display and depth settings in the runtime's standard user defaults. Most of
 * them are read once, at construction, into plain fields, and each setter updates its field and
 * writes the stored value at once. The depth-strength option also drives a process-wide atomic
 * stereo shift factor, and only setAi3DOption changes it. The large-font flag and the last alerted
 * OTA version have no field and go to storage on every access. shared() asks the runtime for its
 * shared instance.
 */
#include "services/QXPreferences.h"

#include <atomic>

#include "runtime/Runtime.h"

namespace {

constexpr const char* kAutoTurnOffMainDisplay = "autoTurnOffMainDisplay";
constexpr const char* kIsExtendMode = "isExtendMode";
constexpr const char* kAi3DOptionRaw = "ai3DOptionRaw";
constexpr const char* kAi3DModeRaw = "ai3DModeRaw";
constexpr const char* kIsLargeFontMode = "isLargeFontMode";
constexpr const char* kIsShowRealtimeDepth = "qx_isShowRealtimeDepth";
constexpr const char* kLastAlertedOTAVersion = "lastAlertedOTAVersion";

constexpr double kShiftSoft = 0.007;
constexpr double kShiftStandard = 0.009;
constexpr double kShiftEnhanced = 0.014;

// Atomic, so the stereo shift can read the factor from any thread without a lock while the
// settings code assigns it.
std::atomic<double> gStereoShiftFactor{kShiftStandard};

rt::UserDefaults& defaults() { return rt::Runtime::current().standardUserDefaults(); }

}  // namespace

double stereoShiftFactor() { return gStereoShiftFactor.load(); }

std::shared_ptr<QXPreferences> QXPreferences::shared() { return rt::Runtime::current().shared<QXPreferences>(); }

QXPreferences::QXPreferences() {
    auto& d = defaults();
    // Loading sets the plain fields only: nothing is written back and the
    // shift factor keeps its value until the option is assigned.
    isExtendMode_ = d.boolean(kIsExtendMode).value_or(true);
    autoTurnOffMainDisplay_ = d.boolean(kAutoTurnOffMainDisplay).value_or(false);
    isShowRealtimeDepth_ = d.boolean(kIsShowRealtimeDepth).value_or(true);
    const std::int64_t option = d.integer(kAi3DOptionRaw).value_or(1);
    // The signed value is cast to unsigned before the range check, so a negative stored number
    // fails the check along with anything above 2. For example, -1 becomes 2^64-1 and falls back
    // to stardard.
    ai3DOption_ = static_cast<std::uint64_t>(option) <= 2 ? static_cast<AI3DOption>(option) : AI3DOption::stardard;
    // Only a stored 1 selects game. An absent key, 0 or any other number gives movie.
    ai3DMode_ = d.integer(kAi3DModeRaw).value_or(0) == 1 ? AI3DMode::game : AI3DMode::movie;
}

void QXPreferences::setAutoTurnOffMainDisplay(bool value) {
    autoTurnOffMainDisplay_ = value;
    defaults().set(kAutoTurnOffMainDisplay, value);
}

void QXPreferences::setIsExtendMode(bool value) {
    isExtendMode_ = value;
    defaults().set(kIsExtendMode, value);
}

void QXPreferences::setAi3DOption(AI3DOption value) {
    ai3DOption_ = value;
    switch (value) {
        // The switch covers each option, so every assignment leaves the factor matching the option
        // that was just set.
        case AI3DOption::soft: gStereoShiftFactor = kShiftSoft; break;
        case AI3DOption::stardard: gStereoShiftFactor = kShiftStandard; break;
        case AI3DOption::enhanced: gStereoShiftFactor = kShiftEnhanced; break;
    }
    // Stored as its integer value, which is the form the constructor reads back and range-checks.
    defaults().set(kAi3DOptionRaw, static_cast<int>(value));
}

void QXPreferences::setAi3DMode(AI3DMode value) {
    ai3DMode_ = value;
    defaults().set(kAi3DModeRaw, static_cast<int>(value));
}

void QXPreferences::setIsShowRealtimeDepth(bool value) {
    isShowRealtimeDepth_ = value;
    defaults().set(kIsShowRealtimeDepth, value);
}

// An absent key reads as true.
bool QXPreferences::isLargeFontMode() const { return defaults().boolean(kIsLargeFontMode).value_or(true); }

// An absent key yields an empty string.
std::string QXPreferences::lastAlertedOTAVersion() const { return defaults().string(kLastAlertedOTAVersion).value_or(""); }

void QXPreferences::setLastAlertedOTAVersion(const std::string& value) { defaults().set(kLastAlertedOTAVersion, value); }
