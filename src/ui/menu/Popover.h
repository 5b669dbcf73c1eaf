#pragma once

#include <memory>

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace ui {

class ContentViewController;

// The host of a menu's content: a frameless top-level window shown beside a
// rectangle of an anchor view. Where windows are placed by coordinates (X11)
// it is not a pop-up window: a pop-up grabs the pointer, and the panel that
// opened a submenu must still see the hover that closes it. A transient
// popover closes when the user presses outside it and outside the popovers
// opened from it, and with the window it was opened from; a press on the
// window it was opened from, when that is not a popover (the status item),
// is that window's own. Where the compositor places every window (Wayland),
// it is a pop-up of the window it was opened from, which the compositor
// puts beside its anchor and closes on a press outside the application; a
// press on another of the application's windows closes it with the
// popovers it was opened from. It answers the menu's keys: those of its
// rows, then Escape, which closes its open submenu or else itself, and
// Left, which closes a submenu.
class Popover : public QWidget {
public:
    enum class Behavior { applicationDefined, transient, semitransient };
    // Sides of the positioning rectangle, in the anchor's y-down coordinates:
    // minY is above it, maxY below it.
    enum class Edge { minX, minY, maxX, maxY };

    Popover();
    ~Popover() override;

    void setContentViewController(std::shared_ptr<ContentViewController> controller);
    const std::shared_ptr<ContentViewController>& contentViewController() const { return controller_; }

    void setBehavior(Behavior behavior) { behavior_ = behavior; }
    Behavior behavior() const { return behavior_; }
    void setAnimates(bool animates) { animates_ = animates; }
    bool animates() const { return animates_; }
    // The popover draws no arrow towards its anchor in any case.
    void setShouldHideAnchor(bool hide) { shouldHideAnchor_ = hide; }

    void show(const QRect& positioningRect, QWidget* positioningView, Edge preferredEdge);
    void performClose(QObject* sender = nullptr);
    bool isShown() const { return isVisible(); }
    // The window the popover was shown from, if any.
    QWidget* anchorWindow() const { return anchorWindow_; }
    // The popover this one was opened from (a submenu's panel), if any.
    Popover* parentPopover() const;

    // The compositor places every window, and a window asks for no place
    // (Wayland): popovers are the pop-ups of their anchors' windows.
    static bool placedByCompositor();

    // The opaque light panel behind the content.
    static QColor panelColor() { return QColor(236, 236, 236); }

    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class PopoverTracker;
    // Closes the shown popovers opened from this one; false when there were none.
    bool closeOpenedFromThis();
    bool hasShownChild() const;

    std::shared_ptr<ContentViewController> controller_;
    QPointer<QWidget> anchorWindow_;
    Behavior behavior_ = Behavior::applicationDefined;
    bool animates_ = true;
    bool shouldHideAnchor_ = false;
};

// Deletes a popover on a later turn of Qt's loop, so that a row may drop
// its submenu's popover from inside the popover's own events.
struct PopoverDeleter {
    void operator()(Popover* popover) const;
};
using PopoverHandle = std::unique_ptr<Popover, PopoverDeleter>;

}  // namespace ui
