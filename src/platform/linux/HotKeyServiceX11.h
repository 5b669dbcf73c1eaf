#pragma once

#include "platform/linux/Backend.h"

#include <memory>

#include "platform/HotKeyService.h"

namespace rt {
class Queue;
}

namespace platform {

class SystemLog;

// Hot keys over an X connection of their own: passive key grabs on the root
// window, read by a thread of the backend and handed to the main queue. The
// keyboard layout comes from the server's XKB keymap (the core keyboard
// mapping without XKB). A lost connection is written to the log once. None
// when no X server can be reached.
std::shared_ptr<HotKeyService> openHotKeyServiceX11(rt::Queue& mainQueue, std::shared_ptr<SystemLog> log);

// For tests: whether the backend's connection is alive, and a way to lose it
// as when the server goes away.
bool hotKeyServiceX11Connected(HotKeyService& service);
void breakHotKeyServiceX11Connection(HotKeyService& service);

}  // namespace platform
