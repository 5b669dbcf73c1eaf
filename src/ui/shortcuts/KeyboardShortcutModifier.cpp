/*
 * Ties a subscription to a name's shortcut events to the widget's visibility. A helper object
 * parented to the widget filters the widget's Show and Hide events: it opens the event stream on
 * Show and drops it on Hide. Because it is a child of the widget, it is destroyed along with the
 * widget.
 */
#include "ui/shortcuts/KeyboardShortcutModifier.h"

#include <memory>
#include <optional>

#include <QEvent>
#include <QWidget>

namespace HotKeys {

namespace {

class ShortcutTask final : public QObject {
public:
    ShortcutTask(QWidget* widget, Name name, std::optional<EventType> only, std::function<void(EventType)> action)
        : QObject(widget), name_(std::move(name)), only_(only), action_(std::move(action)) {
        widget->installEventFilter(this);
        // A widget that is already visible gets no further Show event, so the stream starts here.
        if (widget->isVisible()) start();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) start();
        if (event->type() == QEvent::Hide) stream_.reset();
        return false;
    }

private:
    void start() {
        // Repeated Show events keep the existing stream instead of subscribing a second time.
        if (stream_) return;
        stream_ = events(name_, only_);
        auto action = action_;
        stream_->setConsumer([action](EventType type) { action(type); });
    }

    Name name_;
    std::optional<EventType> only_;
    std::function<void(EventType)> action_;
    std::shared_ptr<EventStream> stream_;
};

}  // namespace

void onKeyboardShortcut(QWidget* widget, const Name& name, std::function<void(EventType)> action) {
    // A null widget is ignored. Otherwise the task belongs to the widget as its QObject child.
    if (widget) new ShortcutTask(widget, name, std::nullopt, std::move(action));
}

void onKeyboardShortcut(QWidget* widget, const Name& name, EventType type, std::function<void()> action) {
    if (widget) new ShortcutTask(widget, name, type, [action = std::move(action)](EventType) { action(); });
}

}  // namespace HotKeys
