/*
 * Fades top-level windows by animating their alpha with setAlphaValue and animateAlpha, bracketed
 * by Qt show, raise, activate, hide or close calls chosen by enum. fadeIn sets the start alpha and
 * presents the window before animating. fadeOut animates first and closes only in the animation's
 * completion. The sender argument is accepted and ignored.
 */
#include "ui/menu/WindowFades.h"

#include <QPointer>
#include <QWidget>

namespace ui {

namespace {

void present(QWidget* window, PresentationFunction presentation) {
    switch (presentation) {
        // makeKey only activates the window and does not show a hidden one. orderFrontRegardless
        // behaves exactly like orderFront here.
        case PresentationFunction::makeKey: window->activateWindow(); break;
        case PresentationFunction::makeKeyAndOrderFront:
            window->show();
            window->raise();
            window->activateWindow();
            break;
        case PresentationFunction::orderFront:
        case PresentationFunction::orderFrontRegardless:
            window->show();
            window->raise();
            break;
    }
}

void closeWith(QWidget* window, CloseFunction closeFunction) {
    switch (closeFunction) {
        case CloseFunction::orderOut: window->hide(); break;
        case CloseFunction::close:
        case CloseFunction::performClose: window->close(); break;
    }
}

}  // namespace

void fadeIn(QWidget* window, QObject*, double duration, const TimingFunction& timing,
            PresentationFunction presentation, double startAlpha, double targetAlpha,
            std::function<void()> completion) {
    if (!window) return;
    // The alpha is set before presenting, so the window first appears at the start alpha rather
    // than its previous one.
    setAlphaValue(window, startAlpha);
    present(window, presentation);
    animateAlpha(window, targetAlpha, duration, timing, std::move(completion));
}

void fadeIn(QWidget* window, QObject* sender) {
    fadeIn(window, sender, kWindowFadeDuration, TimingFunction::named(TimingFunction::Name::defaultTiming),
           PresentationFunction::makeKeyAndOrderFront, 0.0, 1.0);
}

void fadeOut(QWidget* window, QObject*, double duration, const TimingFunction& timing, CloseFunction closeFunction,
             double targetAlpha, bool resetAlpha, std::function<void()> completion) {
    if (!window) return;
    // The alpha from before the fade is put back after closing when resetAlpha is set, so a later
    // show does not come up stuck at the target alpha, such as 0.
    const double remembered = alphaValue(window);
    QPointer<QWidget> weak(window);
    animateAlpha(window, targetAlpha, duration, timing,
                 [weak, closeFunction, resetAlpha, remembered, completion = std::move(completion)] {
                     if (!weak) return;
                     closeWith(weak, closeFunction);
                     // The pointer is checked again after closing. The completion still runs when
                     // resetAlpha is false or the window went away during closing.
                     if (weak && resetAlpha) setAlphaValue(weak, remembered);
                     if (completion) completion();
                 });
}

void fadeOut(QWidget* window, QObject* sender) {
    fadeOut(window, sender, kWindowFadeDuration, TimingFunction::named(TimingFunction::Name::defaultTiming),
            CloseFunction::orderOut, 0.0, true);
}

}  // namespace ui
