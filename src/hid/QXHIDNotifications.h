#pragma once

// The notifications of the glasses link and their user-info keys, exactly as
// posted. Bytes travel as integers within 0 to 255, display modes as their
// raw value (0x31 to 0x34), angles as doubles holding 32-bit floats, counters
// as integers; read them back with the user-info readers of QXUserInfo.h.
namespace qxnotification {

inline constexpr const char* QXGlassConnectedNotification = "QXGlassConnectedNotification";
inline constexpr const char* QXGlassDisconnectedNotification = "QXGlassDisconnectedNotification";
inline constexpr const char* QXBrightnessReceivedNotification = "QXBrightnessReceivedNotification";
inline constexpr const char* QXVolumeReceivedNotification = "QXVolumeReceivedNotification";
inline constexpr const char* QXDisplayModeDidReceivedNotification = "QXDisplayModeDidReceivedNotification";
inline constexpr const char* QXDisplayModeDidSetNotification = "QXDisplayModeDidSetNotification";
inline constexpr const char* QXGetIMUFrequencyReceivedNotification = "QXGetIMUFrequencyReceivedNotification";
inline constexpr const char* QXDidReceiveAppVersion = "QXDidReceiveAppVersion";
inline constexpr const char* QXDidReceiveGlassSN = "QXDidReceiveGlassSN";
inline constexpr const char* QXDidReceiveGlassPSN = "QXDidReceiveGlassPSN";
inline constexpr const char* QXDidReceiveGlass7911FWVersionFromMCU = "QXDidReceiveGlass7911FWVersionFromMCU";
inline constexpr const char* QXDidReceiveGlass7911FWVersion = "QXDidReceiveGlass7911FWVersion";
inline constexpr const char* QXGlassAnalyticsNotification = "QXGlassAnalyticsNotification";
inline constexpr const char* QXReceiveGlassOTAMessageNotification = "QXReceiveGlassOTAMessageNotification";
inline constexpr const char* QXReceiveIMUDataNotification = "QXReceiveIMUDataNotification";
inline constexpr const char* QXIMUBiasCorrectedNotification = "QXIMUBiasCorrectedNotification";
inline constexpr const char* QXIMUDidOpenedNotification = "QXIMUDidOpenedNotification";
inline constexpr const char* QXIMUDidClosedNotification = "QXIMUDidClosedNotification";
inline constexpr const char* QXGlassDidSwitchTo3DNotification = "QXGlassDidSwitchTo3DNotification";
// Observed by the firmware transfers as a failed write; nothing posts it.
inline constexpr const char* QXBLEWriteErrorNotification = "QXBLEWriteErrorNotification";
// Observed by the HID manager to log its report-interval statistic.
inline constexpr const char* QXReorientVerticalCameraAngleNotification = "QXReorientVerticalCameraAngleNotification";

}  // namespace qxnotification
