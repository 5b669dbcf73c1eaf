/*
 * Lists every message type so callers can iterate over them or map a raw 16-bit ID back to a case.
 * The list follows declaration order, not numeric order.
 */
#include "hid/QXHIDMsgType.h"

#include <array>

namespace {

using T = QXHIDMsgType;
constexpr std::array kAllCases{
    T::appVersion, T::getBrightness, T::setBrightness, T::getDisplayMode, T::setDisplayMode,
    T::getDisplayDuty, T::setDisplayDuty, T::start7911Update, T::glassSN, T::glassPSN,
    T::glass7911FWVerionFromMCU, T::displayFilmControl, T::imuPinModeControl, T::imuControl, T::get7911Version,
    T::setIMUReportFQ, T::getIMUReportFQ, T::setSonyColor, T::getSonyColor, T::R27AdapterFWVersion,
    T::R27MCUFWVersion, T::R276711FWVersion, T::R27BLEFWVersion, T::R27SN, T::R27BatteryTemperature,
    T::R27BatteryVoltage, T::R27BatteryCurrent, T::R27BatteryLevel, T::R27RGBTest, T::R27OTAWriteData,
    T::R27OTAFinished, T::brightnessUpdate, T::volumeUpdate, T::update7911Progress, T::imu,
    T::imuBiasCorrectEvent, T::osdUpdateSuccess, T::getVolume, T::setVolume, T::writeHostTime,
    T::readHostTime, T::readDataTime, T::readUseDataTime, T::jumpToApp, T::jumpToBoot,
    T::glassUpdateStart, T::glassUpdateTransmit, T::glassUpdateFinish, T::getIMUBiasCorrectFlag, T::osdUpdateStart,
    T::osdUpdateTransmit, T::osdUpdateFinish,
};
// Pins the list at 52 entries, so a change to the list must change this count too. A case added
// only to the enum is not caught here.
static_assert(kAllCases.size() == 52);

}  // namespace

std::span<const QXHIDMsgType> allQXHIDMsgTypes() { return kAllCases; }

// A linear scan over the 52 cases; a value with no case, such as 0 or 10, yields nothing.
std::optional<QXHIDMsgType> QXHIDMsgTypeFromRaw(std::uint16_t rawValue) {
    for (QXHIDMsgType type : kAllCases) {
        if (static_cast<std::uint16_t>(type) == rawValue) return type;
    }
    return std::nullopt;
}
