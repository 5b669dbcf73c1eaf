// Hot keys without a global-shortcuts portal: a registered combination
// pressed in one of the application's windows reaches the handler, pressed
// and released, and is kept from the window; other keys pass.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include "platform/HotKeyService.h"
#include "platform/wayland/WaylandBackends.h"
#include "support/TestRuntime.h"

namespace {

constexpr std::int64_t kKeyS = 1;          // the shortcut key code of S
constexpr std::uint32_t kScanCodeS = 39;   // its XKB key code (evdev 31 + 8)

class FocusedWindowHotKeys : public testsupport::VirtualRuntimeTest {
protected:
    void send(QEvent::Type type, Qt::KeyboardModifiers modifiers, bool autoRepeat = false) {
        QKeyEvent event(type, Qt::Key_S, modifiers, kScanCodeS, 0, 0, QStringLiteral("s"), autoRepeat);
        QCoreApplication::sendEvent(&window, &event);
    }

    QWindow window;
    std::shared_ptr<platform::HotKeyService> hotKeys = platform::makeHotKeyServiceFocusedWindow(runtime().main());
    std::vector<std::pair<std::uint32_t, platform::HotKeyEventKind>> events;
};

TEST_F(FocusedWindowHotKeys, ARegisteredCombinationReachesTheHandlerPressedAndReleased) {
    hotKeys->setHandler([&](std::uint32_t id, platform::HotKeyEventKind kind) { events.emplace_back(id, kind); });
    const std::uint32_t controlOption = platform::kHotKeyControl | platform::kHotKeyOption;
    ASSERT_TRUE(hotKeys->registerHotKey(kKeyS, controlOption, 7));
    EXPECT_FALSE(hotKeys->registerHotKey(kKeyS, controlOption, 8));  // held already

    send(QEvent::KeyPress, Qt::ControlModifier | Qt::AltModifier);
    send(QEvent::KeyPress, Qt::ControlModifier | Qt::AltModifier, true);  // the key held down
    send(QEvent::KeyRelease, Qt::ControlModifier | Qt::AltModifier);
    send(QEvent::KeyPress, Qt::ControlModifier);  // another combination
    drain();
    EXPECT_EQ(events, (std::vector<std::pair<std::uint32_t, platform::HotKeyEventKind>>{
                          {7, platform::HotKeyEventKind::pressed}, {7, platform::HotKeyEventKind::released}}));

    hotKeys->unregisterHotKey(7);
    send(QEvent::KeyPress, Qt::ControlModifier | Qt::AltModifier);
    drain();
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(FocusedWindowHotKeys, KeysAreNamedFromTheSessionsLayout) {
    EXPECT_EQ(hotKeys->keyCodeForNativeKey(kScanCodeS), kKeyS);
    EXPECT_EQ(hotKeys->keyText(kKeyS), "s");
    EXPECT_FALSE(hotKeys->keyCodeForNativeKey(0));
}

}  // namespace
