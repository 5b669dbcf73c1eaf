#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QPixmap>
#include <QRect>

class QWidget;

namespace ui {

// Where a panel opened from the status item is placed: beside a rectangle
// of a view, or of the screen (global coordinates) when there is no view.
struct StatusItemAnchor {
    QRect rect;
    QWidget* view = nullptr;
};

// The application's item in the desktop's status area: an icon in the
// system tray when a tray host runs, else a small always-on-top window at
// the top right of the primary screen, since without a tray an icon would
// not be seen at all. Main thread only.
class StatusItem {
public:
    enum class Kind { trayIcon, window };

    virtual ~StatusItem() = default;

    virtual Kind kind() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;
    // A missing image (a null pixmap) is drawn as a plain mark, so the item
    // can still be found and clicked.
    virtual void setImage(const QPixmap& image) = 0;
    // What a click on the item runs.
    virtual void setAction(std::function<void()> action) = 0;
    // The button's place; none while the item has no button to show.
    virtual std::optional<StatusItemAnchor> button() const = 0;

    // A tray icon when a tray host exists, else the window; logs which.
    static std::unique_ptr<StatusItem> make();

    // The size of the window's button and of the drawn mark.
    static constexpr int kButtonWidth = 32;
    static constexpr int kButtonHeight = 24;

    // The item's image is one colour (only its shape counts): the window
    // draws it in its panel's text colour, the tray as a light glyph in a
    // dark outline.
    static QPixmap tinted(const QPixmap& shape, const QColor& colour);

protected:
    // The image, or the plain mark drawn in its place when it is missing.
    static QPixmap imageOrMark(const QPixmap& image);
};

}  // namespace ui
