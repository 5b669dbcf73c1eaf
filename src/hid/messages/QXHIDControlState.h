#pragma once

// An on/off state reported by the glasses; its raw value is a truth value.
enum class QXHIDControlState : bool { close = false, open = true };
