#pragma once

// Include after the project's and Qt's headers: X's macros clash with names
// in them.
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QObject>
#include <QPoint>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testsupport {

// Keeps a screenshot a test took for a look afterwards, as NAME.png in
// "screenshots" beside the test program, in the build tree: never in the
// folder the test was started from, which may be the sources.
inline void keepScreenshot(const QImage& shot, const QString& name) {
    const QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
    if (folder.mkpath(QStringLiteral("."))) shot.save(folder.filePath(name + QStringLiteral(".png")));
}

// Counts the mouse releases Qt delivers to the application's widgets: a
// click made through XTest has reached its widget once the count moves.
// Installed with qApp->installEventFilter.
class ReleaseCounter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType()) ++count;
        return QObject::eventFilter(watched, event);
    }
    int count = 0;
};

// A test's own connection to the X server it runs under: input made through
// XTest as a user's would arrive, and the waits that let the server and Qt
// catch up (a server round trip, then the events it brought).
class XTestInput {
public:
    XTestInput() = default;
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;
    ~XTestInput() {
        if (display_) XCloseDisplay(display_);
    }

    // Empty when the server and its XTest extension answer; otherwise why
    // the test cannot run here.
    std::string open() {
        if (!std::getenv("DISPLAY")) return "no X server (DISPLAY is not set)";
        display_ = XOpenDisplay(nullptr);
        if (!display_) return "the X server cannot be reached";
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) return "no XTest";
        return {};
    }
    ::Display* display() const { return display_; }

    void moveTo(QPoint global) {
        XTestFakeMotionEvent(display_, -1, global.x(), global.y(), CurrentTime);
        XSync(display_, False);
    }
    // A press and release where the pointer is (4 and 5 are wheel steps).
    void click(unsigned button = 1) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        XSync(display_, False);
    }
    void clickAt(QPoint global) {
        XTestFakeMotionEvent(display_, -1, global.x(), global.y(), CurrentTime);
        click();
    }
    // The keys pressed in order and released in the reverse one, as a
    // shortcut is typed.
    void pressKeys(std::initializer_list<KeySym> keys) {
        for (KeySym key : keys) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *it), False, CurrentTime);
        XSync(display_, False);
    }

    // A round trip and Qt's pending events, again and again, until the
    // condition holds; false after 10 s of real time (waitFor).
    bool settle(const std::function<bool()>& done) { return waitFor(done); }
    // Until the condition holds, with `each` run every round (a test drains
    // its queues there); false after 10 s of real time, so a broken build
    // fails rather than hangs.
    bool waitFor(const std::function<bool()>& done, const std::function<void()>& each = {}) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > kWaitLimitMilliseconds) return false;
            XSync(display_, False);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (each) each();
        }
        return true;
    }

private:
    static constexpr qint64 kWaitLimitMilliseconds = 10000;
    ::Display* display_ = nullptr;
};

}  // namespace testsupport
