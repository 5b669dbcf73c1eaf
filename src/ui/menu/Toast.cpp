/*
 * Builds toast widgets and shows them over a host widget with a fade-in, a timed display and a
 * fade-out, optionally queued per host. buildToastView lays out a ToastBox holding an optional
 * image, title and message; presentToastAtPoint parents the box to the host and either shows it or
 * queues it behind the host's active toasts. Per-toast state (timer, queued duration and point,
 * completion) and per-host state (active and queued lists) live in two static tables keyed by
 * object pointer, each entry erased when its object is destroyed. Dismissing a toast fades it out,
 * deletes it, runs its completion and then shows the host's next queued toast.
 */
#include "ui/menu/Toast.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include "runtime/Runtime.h"
#include "runtime/Timer.h"
#include "ui/menu/Animation.h"
#include "ui/menu/Configuration.h"

namespace ui {

namespace {

// The box: a rounded rectangle in the style's background colour. It draws
// its alpha itself, with its parts, so that its one graphics effect can be
// the shadow.
class ToastBox final : public QWidget, public AlphaDrawingView {
public:
    ToastBox(QColor color, double radius) : color_(color), radius_(radius) {}
    // Children keep no alpha of their own; they read the box's through alphaFor when they paint,
    // which is why setting it repaints the direct children too.
    double drawnAlpha() const override { return alpha_; }
    void setDrawnAlpha(double alpha) override {
        alpha_ = alpha;
        update();
        for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->update();
    }
    // The alpha a part of the box draws with.
    static double alphaFor(const QWidget* part) {
        // Only the direct parent is checked: a null part, or one not placed straight inside a
        // ToastBox, draws fully opaque.
        auto* box = part ? dynamic_cast<const ToastBox*>(part->parentWidget()) : nullptr;
        return box ? box->alpha_ : 1.0;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(alpha_);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        painter.fillPath(path, color_);
    }

private:
    QColor color_;
    double radius_;
    double alpha_ = 1.0;
};

// A wrapped text of a toast, cut at its frame.
class ToastLabel final : public QWidget {
public:
    ToastLabel(QString text, QFont font, QColor color, Qt::Alignment alignment, QWidget* parent)
        : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(color), alignment_(alignment) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The text's size when wrapped within the limits; a line limit above 0
    // cuts the height to that many lines.
    QSizeF sizeThatFits(QSizeF limits, int numberOfLines) const {
        // The 1e6 height leaves the text free to grow downwards, so only the width wraps; a
        // negative width, as when the image is wider than the host allows, is measured as 0.
        // limits.height() is not used here. With a line spacing of 29, a limit of 3 lines caps the
        // height at 87. Both sides are rounded up so the frame does not cut off the last partial
        // pixel.
        const QFontMetricsF metrics(font_);
        QSizeF size = metrics.boundingRect(QRectF(0, 0, std::max(0.0, limits.width()), 1e6),
                                           int(Qt::TextWordWrap | alignment_), text_).size();
        if (numberOfLines > 0) size.setHeight(std::min(size.height(), numberOfLines * metrics.lineSpacing()));
        return {std::ceil(size.width()), std::ceil(size.height())};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(ToastBox::alphaFor(this));
        painter.setFont(font_);
        painter.setPen(color_);
        // Lines past a height cut by the line limit fall outside the widget and are not seen.
        painter.drawText(QRectF(rect()), int(Qt::TextWordWrap | alignment_ | Qt::AlignTop), text_);
    }

private:
    QString text_;
    QFont font_;
    QColor color_;
    Qt::Alignment alignment_;
};

class ToastImage final : public QWidget {
public:
    ToastImage(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(ToastBox::alphaFor(this));
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), image_);
    }

private:
    QImage image_;
};

// duration and point are set only while the toast waits in a queue; timer exists from the end of
// the fade-in until dismissal begins.
struct ToastState {
    std::shared_ptr<rt::Timer> timer;
    std::optional<double> duration;
    std::optional<QPointF> point;
    ToastCompletion completion;
};

// QPointer entries turn null when a toast is deleted elsewhere, and prune drops them before the
// lists are relied on.
struct HostState {
    std::vector<QPointer<QWidget>> active;
    std::vector<QPointer<QWidget>> queue;
};

// The side tables: state attached to toasts and to hosts, dropped with them.
std::unordered_map<const QObject*, ToastState>& toastTable() {
    // Keyed by raw address; the destroyed handlers erase each entry, so a later object at a reused
    // address starts with fresh state.
    static std::unordered_map<const QObject*, ToastState> table;
    return table;
}
std::unordered_map<const QObject*, HostState>& hostTable() {
    static std::unordered_map<const QObject*, HostState> table;
    return table;
}

ToastState& toastState(QWidget* toast) {
    auto& table = toastTable();
    auto found = table.find(toast);
    if (found != table.end()) return found->second;
    // The lookup first means one destroyed connection per toast. The handler invalidates any
    // pending display timer, so it cannot fire for a toast that is gone.
    QObject::connect(toast, &QObject::destroyed, [toast](QObject*) {
        auto& states = toastTable();
        auto entry = states.find(toast);
        if (entry == states.end()) return;
        if (entry->second.timer) entry->second.timer->invalidate();
        states.erase(entry);
    });
    return table[toast];
}

HostState& hostState(const QWidget* host) {
    auto& table = hostTable();
    auto found = table.find(host);
    if (found != table.end()) return found->second;
    QObject::connect(host, &QObject::destroyed, [host](QObject*) { hostTable().erase(host); });
    return table[host];
}

// Unlike hostState, adds no entry or connection, so read-only queries about hosts that never
// showed a toast leave the table unchanged.
const HostState* existingHostState(const QWidget* host) {
    auto& table = hostTable();
    auto found = table.find(host);
    return found == table.end() ? nullptr : &found->second;
}

void prune(std::vector<QPointer<QWidget>>& list) {
    std::erase_if(list, [](const QPointer<QWidget>& entry) { return entry.isNull(); });
}

bool contains(const std::vector<QPointer<QWidget>>& list, const QWidget* toast) {
    return std::any_of(list.begin(), list.end(), [toast](const QPointer<QWidget>& entry) { return entry == toast; });
}

void showToast(QWidget* host, QWidget* toast, double duration, QPointF point);

void toastTimerDidFinish(QPointer<QWidget> host, QPointer<QWidget> toast);

// The display timer is stopped first so it cannot start a second dismissal during the fade. The
// toast stays in active until the fade ends, so it still counts as shown meanwhile.
void dismissToast(QWidget* host, QWidget* toast, bool byTap) {
    auto& state = toastState(toast);
    if (state.timer) {
        state.timer->invalidate();
        state.timer.reset();
    }
    QPointer<QWidget> weakHost(host);
    QPointer<QWidget> weakToast(toast);
    const double fade = ToastManager::shared().style.fadeDuration;
    animateAlpha(toast, 0.0, fade, TimingFunction::named(TimingFunction::Name::easeIn), [weakHost, weakToast, byTap] {
        if (!weakToast || !weakHost) return;
        QWidget* gone = weakToast;
        auto& host = hostState(weakHost);
        // A toast hidden again while it fades out is removed once: the fade it
        // replaced has already taken it away and shown the next one.
        if (!contains(host.active, gone)) return;
        gone->hide();
        std::erase_if(host.active, [gone](const QPointer<QWidget>& entry) { return entry == gone || !entry; });
        // The completion is moved out before the toast is deleted, since the toast's destroyed
        // handler erases its state entry, completion included.
        ToastCompletion completion = std::move(toastState(gone).completion);
        // Detached from the host at once, so the host no longer lists it as a child while deletion
        // waits for the event loop.
        gone->setParent(nullptr);
        gone->deleteLater();
        if (completion) completion(byTap);
        // The completion can run any code, including destroying the host, so the host is checked
        // again before the queue is read.
        if (!weakHost) return;
        auto& queue = hostState(weakHost).queue;
        prune(queue);
        if (queue.empty()) return;
        QWidget* next = queue.front();
        auto& nextState = toastState(next);
        if (!nextState.duration || !nextState.point) return;
        // Removed from the queue before showToast adds it to active, so it is never in both lists.
        queue.erase(queue.begin());
        showToast(weakHost, next, *nextState.duration, *nextState.point);
    });
}

void showToast(QWidget* host, QWidget* toast, double duration, QPointF point) {
    // The point is the toast's centre: a 200×80 toast at (400, 300) gets its top-left at (300,
    // 260).
    toast->move(int(std::lround(point.x() - toast->width() / 2.0)), int(std::lround(point.y() - toast->height() / 2.0)));
    // Alpha 0 before show, so the toast never appears at full opacity before the fade-in.
    setAlphaValue(toast, 0.0);
    // Listed as active before the fade-in, so toasts presented meanwhile queue behind it.
    hostState(host).active.emplace_back(toast);
    // Qt hides a widget whose parent is set, so show must come after this.
    toast->setParent(host);
    toast->show();
    toast->raise();
    QPointer<QWidget> weakHost(host);
    QPointer<QWidget> weakToast(toast);
    // The display time counts from the end of the fade-in.
    animateAlpha(toast, 1.0, ToastManager::shared().style.fadeDuration,
                 TimingFunction::named(TimingFunction::Name::easeOut), [weakHost, weakToast, duration] {
                     if (!weakHost || !weakToast) return;
                     auto& state = toastState(weakToast);
                     // A timer left from an earlier showing is invalidated so only one can dismiss
                     // the toast.
                     if (state.timer) state.timer->invalidate();
                     state.timer = rt::Timer::schedule(rt::Runtime::current().main(), duration, false,
                                                       [weakHost, weakToast](rt::Timer&) {
                                                           toastTimerDidFinish(weakHost, weakToast);
                                                       });
                 });
}

void toastTimerDidFinish(QPointer<QWidget> host, QPointer<QWidget> toast) {
    if (!host || !toast) return;
    // A toast no longer in active has already been removed, and is not dismissed a second time.
    if (contains(hostState(host).active, toast)) dismissToast(host, toast, false);
}

}  // namespace

// Defaults: 80 % opaque black box, white 24-point text, bold for the title.
ToastStyle::ToastStyle()
    : backgroundColor(QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.8f)),
      titleColor(Qt::white),
      messageColor(Qt::white),
      titleFont(systemFont(24.0, QFont::Bold)),
      messageFont(systemFont(24.0, QFont::Normal)),
      shadowColor(Qt::black) {}

// Clamped to 0…1: 1.5 is stored as 1.0 and -0.2 as 0.0.
void ToastStyle::setMaxWidthPercentage(double value) { maxWidthPercentage_ = std::clamp(value, 0.0, 1.0); }
void ToastStyle::setMaxHeightPercentage(double value) { maxHeightPercentage_ = std::clamp(value, 0.0, 1.0); }
void ToastStyle::setShadowOpacity(float value) { shadowOpacity_ = std::clamp(value, 0.0f, 1.0f); }

// One ToastManager per runtime, obtained from the runtime's shared objects.
ToastManager& ToastManager::shared() { return *rt::Runtime::current().shared<ToastManager>(); }

std::variant<std::unique_ptr<QWidget>, ToastError> buildToastView(QWidget* host, const std::optional<QString>& message,
                                                                  const std::optional<QString>& title,
                                                                  const std::optional<QImage>& image,
                                                                  const ToastStyle& style) {
    // Only a call with all three absent fails; any one of them is enough to build a box.
    if (!message && !title && !image) return ToastError::missingParameters;
    auto box = std::make_unique<ToastBox>(style.backgroundColor, style.cornerRadius);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (style.displayShadow) {
        // The layer shadow's radius is a blur of about that many pixels each way.
        auto* shadow = new QGraphicsDropShadowEffect(box.get());
        QColor color = style.shadowColor;
        // The shadow colour's own alpha is scaled by the opacity: black at 1.0 with opacity 0.8
        // becomes 0.8.
        color.setAlphaF(color.alphaF() * style.shadowOpacity());
        shadow->setColor(color);
        shadow->setBlurRadius(style.shadowRadius * 2);
        shadow->setOffset(style.shadowOffset.width(), style.shadowOffset.height());
        box->setGraphicsEffect(shadow);
    }
    const double hp = style.horizontalPadding;
    const double vp = style.verticalPadding;

    std::unique_ptr<ToastImage> imageView;
    double imageX = 0, imageWidth = 0, imageHeight = 0;
    if (image) {
        imageView = std::make_unique<ToastImage>(*image, nullptr);
        imageWidth = style.imageSize.width();
        imageHeight = style.imageSize.height();
        imageX = hp;
    }
    const QSizeF hostSize = host ? QSizeF(host->size()) : QSizeF();
    // Text may take the host's share of width less the image's: a 800 px host at 0.8 with an 80 px
    // image leaves 560 px.
    const QSizeF limits(hostSize.width() * style.maxWidthPercentage() - imageWidth,
                        hostSize.height() * style.maxHeightPercentage());

    std::unique_ptr<ToastLabel> titleLabel;
    QSizeF titleSize(0, 0);
    if (title) {
        titleLabel = std::make_unique<ToastLabel>(*title, style.titleFont, style.titleColor, style.titleAlignment, nullptr);
        titleSize = titleLabel->sizeThatFits(limits, style.titleNumberOfLines);
    }
    std::unique_ptr<ToastLabel> messageLabel;
    QSizeF messageSize(0, 0);
    if (message) {
        messageLabel =
            std::make_unique<ToastLabel>(*message, style.messageFont, style.messageColor, style.messageAlignment, nullptr);
        const QSizeF fitted = messageLabel->sizeThatFits(limits, style.messageNumberOfLines);
        // Only the message is clamped to both limits; the title is bounded by its width and line
        // limit alone.
        messageSize = QSizeF(std::min(fitted.width(), limits.width()), std::min(fitted.height(), limits.height()));
    }

    // Text starts after the image and its padding: with padding 10 and an 80 px image, at x = 100;
    // without an image, at the padding.
    const double titleX = imageX + imageWidth + hp;
    const double titleY = vp;
    const double messageX = titleX;
    const double messageY = titleLabel ? titleY + titleSize.height() + vp : vp;
    const double longerWidth = std::max(titleSize.width(), messageSize.width());
    const double longerX = std::max(titleX, messageX);
    const double width = std::max(imageWidth + 2 * hp, longerX + longerWidth + hp);
    // With padding 10, an 80×80 image, a 120×30 title and a 200×60 message: the message starts at
    // y = 50, width = max(100, 100 + 200 + 10) = 310, textBottom = 110, height = max(120, 100) =
    // 120. With neither title nor message, textBottom is the padding and the image sets the
    // height.
    const double textBottom = messageSize.height() <= 0 && titleSize.height() > 0 ? titleY + titleSize.height()
                                                                                 : messageY + messageSize.height();
    const double height = std::max(textBottom + vp, imageHeight + 2 * vp);
    box->resize(int(std::ceil(width)), int(std::ceil(height)));
    if (titleLabel) {
        titleLabel->setParent(box.get());
        // Both labels get the wider width, so their alignments work within one shared column.
        // Ownership passes to the box once it is the parent, hence the release.
        titleLabel.release()->setGeometry(QRectF(titleX, titleY, longerWidth, titleSize.height()).toRect());
    }
    if (messageLabel) {
        messageLabel->setParent(box.get());
        messageLabel.release()->setGeometry(QRectF(messageX, messageY, longerWidth, messageSize.height()).toRect());
    }
    if (imageView) {
        imageView->setParent(box.get());
        imageView.release()->setGeometry(QRectF(hp, vp, imageWidth, imageHeight).toRect());
    }
    return std::unique_ptr<QWidget>(std::move(box));
}

QPointF pointForPosition(const QWidget* host, ToastPosition position, double toastHeight) {
    const QSizeF bounds = host ? QSizeF(host->size()) : QSizeF();
    const double p = ToastManager::shared().style.verticalPadding;
    // A window's own frame has no superview to be placed in.
    const double frameY = host && !host->isWindow() ? host->geometry().y() : 0.0;
    switch (position) {
        case ToastPosition::center: return {bounds.width() / 2, bounds.height() / 2};
        // For an 800×600 host with y 0, a 100 px toast and padding 10, bottom gives (400, 540) and
        // top gives (400, 60).
        case ToastPosition::bottom: return {bounds.width() / 2, bounds.height() - toastHeight / 2 - (p + frameY)};
        case ToastPosition::top: break;
    }
    return {bounds.width() / 2, p + toastHeight / 2};
}

void makeToast(QWidget* host, const std::optional<QString>& message, double duration, ToastPosition position,
               const std::optional<QString>& title, const std::optional<QImage>& image, const ToastStyle& style,
               ToastCompletion completion) {
    auto built = buildToastView(host, message, title, image, style);
    if (std::holds_alternative<ToastError>(built)) {
        // On failure only the message is printed; the completion is never called.
        std::printf("%s\n", kToastMissingParameters);
        std::fflush(stdout);
        return;
    }
    presentToast(host, std::move(std::get<std::unique_ptr<QWidget>>(built)), duration, position, std::move(completion));
}

void makeToastAtPoint(QWidget* host, const std::optional<QString>& message, double duration, QPointF point,
                      const std::optional<QString>& title, const std::optional<QImage>& image,
                      const ToastStyle& style, ToastCompletion completion) {
    auto built = buildToastView(host, message, title, image, style);
    if (std::holds_alternative<ToastError>(built)) {
        std::printf("%s\n", kToastMissingParametersAtPoint);
        std::fflush(stdout);
        return;
    }
    presentToastAtPoint(host, std::move(std::get<std::unique_ptr<QWidget>>(built)), duration, point,
                        std::move(completion));
}

void presentToast(QWidget* host, std::unique_ptr<QWidget> toast, double duration, ToastPosition position,
                  ToastCompletion completion) {
    // With a null host the unique_ptr still owns the toast and deletes it on return, and the
    // completion is dropped without being called.
    if (!host || !toast) return;
    const QPointF point = pointForPosition(host, position, toast->height());
    presentToastAtPoint(host, std::move(toast), duration, point, std::move(completion));
}

void presentToastAtPoint(QWidget* host, std::unique_ptr<QWidget> toast, double duration, QPointF point,
                         ToastCompletion completion) {
    if (!host || !toast) return;
    QWidget* view = toast.release();
    // The host owns the toast from here on, queued or shown.
    view->hide();
    view->setParent(host);
    auto& state = toastState(view);
    state.completion = std::move(completion);
    auto& hostEntry = hostState(host);
    // Deleted toasts are pruned first, so they cannot keep new toasts waiting.
    prune(hostEntry.active);
    // With queueing off, or nothing active, the toast is shown at once, on top of any others
    // already shown.
    if (ToastManager::shared().isQueueEnabled && !hostEntry.active.empty()) {
        state.duration = duration;
        state.point = point;
        hostEntry.queue.emplace_back(view);
        return;
    }
    showToast(host, view, duration, point);
}

void hideFirstToast(QWidget* host) {
    if (!host) return;
    auto& entry = hostState(host);
    prune(entry.active);
    // The front of active is the oldest toast still shown.
    if (!entry.active.empty()) dismissToast(host, entry.active.front(), false);
}

void hideToast(QWidget* host, QWidget* toast) {
    if (!host || !toast) return;
    if (contains(hostState(host).active, toast)) dismissToast(host, toast, false);
}

void hideActiveToasts(QWidget* host, bool clearingQueue) {
    if (!host) return;
    // The queue is emptied first, so the fade-outs below do not start queued toasts as each one
    // ends.
    if (clearingQueue) emptyToastQueue(host);
    // A copy is walked, so changes to active while looping do not disturb the iteration.
    auto active = hostState(host).active;
    for (const auto& toast : active)
        if (toast) dismissToast(host, toast, false);
}

void emptyToastQueue(QWidget* host) {
    if (!host) return;
    auto& queue = hostState(host).queue;
    for (const auto& toast : queue)
        if (toast) toast->deleteLater();
    queue.clear();
}

bool hasActiveToasts(const QWidget* host) {
    const auto* entry = existingHostState(host);
    if (!entry) return false;
    // Only live entries count, since active may still hold nulls for deleted toasts.
    return std::any_of(entry->active.begin(), entry->active.end(), [](const auto& toast) { return !toast.isNull(); });
}

std::vector<QWidget*> activeToasts(const QWidget* host) {
    std::vector<QWidget*> out;
    if (const auto* entry = existingHostState(host))
        for (const auto& toast : entry->active)
            if (toast) out.push_back(toast);
    return out;
}

std::vector<QWidget*> queuedToasts(const QWidget* host) {
    std::vector<QWidget*> out;
    if (const auto* entry = existingHostState(host))
        for (const auto& toast : entry->queue)
            if (toast) out.push_back(toast);
    return out;
}

}  // namespace ui
