#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The 16-bit message IDs of the HID protocol. A request and its reply share
// one ID; 769 to 784 are only ever received. The misspelt case name
// glass7911FWVerionFromMCU is the protocol's own.
enum class QXHIDMsgType : std::uint16_t {
    appVersion = 1,
    getBrightness = 5,
    setBrightness = 6,
    getDisplayMode = 7,
    setDisplayMode = 8,
    getDisplayDuty = 9,
    setDisplayDuty = 10,
    start7911Update = 12,
    glassSN = 16,
    glassPSN = 17,
    glass7911FWVerionFromMCU = 11,
    displayFilmControl = 14,
    imuPinModeControl = 15,
    imuControl = 21,
    get7911Version = 22,
    setIMUReportFQ = 24,
    getIMUReportFQ = 25,
    setSonyColor = 60,
    getSonyColor = 61,
    R27AdapterFWVersion = 512,
    R27MCUFWVersion = 513,
    R276711FWVersion = 514,
    R27BLEFWVersion = 515,
    R27SN = 516,
    R27BatteryTemperature = 517,
    R27BatteryVoltage = 518,
    R27BatteryCurrent = 519,
    R27BatteryLevel = 520,
    R27RGBTest = 521,
    R27OTAWriteData = 544,
    R27OTAFinished = 545,
    brightnessUpdate = 769,
    volumeUpdate = 772,
    update7911Progress = 774,
    imu = 776,
    imuBiasCorrectEvent = 779,
    osdUpdateSuccess = 784,
    getVolume = 50,
    setVolume = 51,
    writeHostTime = 52,
    readHostTime = 53,
    readDataTime = 54,
    readUseDataTime = 55,
    jumpToApp = 66,
    jumpToBoot = 68,
    glassUpdateStart = 63,
    glassUpdateTransmit = 64,
    glassUpdateFinish = 65,
    getIMUBiasCorrectFlag = 84,
    osdUpdateStart = 96,
    osdUpdateTransmit = 97,
    osdUpdateFinish = 98,
};

// Every case, in declaration order.
std::span<const QXHIDMsgType> allQXHIDMsgTypes();

// The case with that raw value; nothing for any other value.
std::optional<QXHIDMsgType> QXHIDMsgTypeFromRaw(std::uint16_t rawValue);

constexpr std::uint16_t rawValue(QXHIDMsgType type) { return static_cast<std::uint16_t>(type); }
