#pragma once

#include <functional>

#include "ui/menu/Animation.h"

class QObject;
class QWidget;

namespace ui {

// How a window is brought on screen by a fade-in.
enum class PresentationFunction { makeKey, makeKeyAndOrderFront, orderFront, orderFrontRegardless };
// How a window is taken off screen by a fade-out.
enum class CloseFunction { orderOut, close, performClose };

// Fades on any top-level window, timed on the runtime's clock. The sender is
// what the window's own messages would be given; Qt's window calls take none.
void fadeIn(QWidget* window, QObject* sender, double duration, const TimingFunction& timing,
            PresentationFunction presentation, double startAlpha, double targetAlpha,
            std::function<void()> completion = {});
// Short form: 0.25 s, the default timing, made key and ordered front, 0 to 1.
void fadeIn(QWidget* window, QObject* sender);

// The window is held weakly: gone before the fade ends, it is neither
// closed nor given its alpha back, and the completion does not run.
void fadeOut(QWidget* window, QObject* sender, double duration, const TimingFunction& timing,
             CloseFunction closeFunction, double targetAlpha, bool resetAlpha,
             std::function<void()> completion = {});
// Short form: 0.25 s, the default timing, ordered out, to 0, alpha put back.
void fadeOut(QWidget* window, QObject* sender);

inline constexpr double kWindowFadeDuration = 0.25;

}  // namespace ui
