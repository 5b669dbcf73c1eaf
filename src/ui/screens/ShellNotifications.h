#pragma once

// Notifications of the window system that the launch screen follows. The
// program posts them from their Linux sources (screen changes, waking from
// sleep); the simulated world posts them itself.
namespace shellnotification {

// The screens changed: one was added or removed, or a mode switched.
inline constexpr const char* NSApplicationDidChangeScreenParametersNotification =
    "NSApplicationDidChangeScreenParametersNotification";
// The computer woke from sleep.
inline constexpr const char* NSWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";

}  // namespace shellnotification
