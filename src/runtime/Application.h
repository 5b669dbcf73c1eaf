#pragma once

// The application life-cycle events, posted through the notification centre
// under the names the platform gives them.
namespace rt::app {

inline constexpr const char* kDidFinishLaunching = "NSApplicationDidFinishLaunchingNotification";
inline constexpr const char* kWillResignActive = "NSApplicationWillResignActiveNotification";
inline constexpr const char* kDidBecomeActive = "NSApplicationDidBecomeActiveNotification";
inline constexpr const char* kWillTerminate = "NSApplicationWillTerminateNotification";

}  // namespace rt::app
