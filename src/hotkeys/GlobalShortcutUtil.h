#pragma once

#include <cstdint>
#include <memory>

#include "hotkeys/HotKeys.h"

// The application's six global shortcuts and their key-up handlers: the
// glasses' volume and brightness one level up or down, the real-time depth
// view on or off, and "reset", which does nothing. Creating the shared
// instance attaches the handlers (and so registers the shortcuts).
class GlobalShortcutUtil : public std::enable_shared_from_this<GlobalShortcutUtil> {
public:
    static std::shared_ptr<GlobalShortcutUtil> shared();
    GlobalShortcutUtil();

    // The names, made on first use (which stores their defaults).
    static const HotKeys::Name& reset();
    static const HotKeys::Name& debug();
    static const HotKeys::Name& increaseVolume();
    static const HotKeys::Name& decreaseVolume();
    static const HotKeys::Name& increaseBrightness();
    static const HotKeys::Name& decreaseBrightness();

    static void onReset(const std::weak_ptr<GlobalShortcutUtil>& instance);
    static void onToggleRealtimeDepth();
    static void onIncreaseVolume();
    static void onDecreaseVolume();
    static void onIncreaseBrightness();
    static void onDecreaseBrightness();

    enum class Level { volume, brightness };
    using Sender = void (*)(std::uint8_t value);
    static void increaseLevel(Level level, Sender send);
    static void decreaseLevel(Level level, Sender send);

    bool hasStartAdjusted = false;

private:
    void attachHandlers();
};
