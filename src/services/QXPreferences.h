#pragma once

#include <memory>
#include <string>

#include "services/AI3DTypes.h"

// The stereo shift factor of the current depth strength, read by the stereo
// shift: soft 0.007, stardard 0.009, enhanced 0.014; 0.009 until the option
// is first assigned.
double stereoShiftFactor();

// The user's settings and a few run-time flags. Each persisted setting is
// mirrored in a plain field; assigning through the setter writes the stored
// value at once. Main thread only.
class QXPreferences {
public:
    static std::shared_ptr<QXPreferences> shared();
    QXPreferences();

    bool autoTurnOffMainDisplay() const { return autoTurnOffMainDisplay_; }
    void setAutoTurnOffMainDisplay(bool value);
    bool isExtendMode() const { return isExtendMode_; }
    void setIsExtendMode(bool value);
    AI3DOption ai3DOption() const { return ai3DOption_; }
    void setAi3DOption(AI3DOption value);  // also sets stereoShiftFactor
    AI3DMode ai3DMode() const { return ai3DMode_; }
    void setAi3DMode(AI3DMode value);
    bool isShowRealtimeDepth() const { return isShowRealtimeDepth_; }
    void setIsShowRealtimeDepth(bool value);
    bool isLargeFontMode() const;  // read from storage at each use
    std::string lastAlertedOTAVersion() const;
    void setLastAlertedOTAVersion(const std::string& value);

    // Run-time flags, not stored.
    bool isFullScreen = false;
    bool is30fpsOrLower = true;
    bool canStart = true;

private:
    bool autoTurnOffMainDisplay_ = false;
    bool isExtendMode_ = true;
    AI3DOption ai3DOption_ = AI3DOption::stardard;
    AI3DMode ai3DMode_ = AI3DMode::movie;
    bool isShowRealtimeDepth_ = true;
};
