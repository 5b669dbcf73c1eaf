#include "ui/QtMainWindowHost.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/SBSFastView.h"
#include "ui/appmenu/StatusItemWindow.h"

namespace {

// The height of the main screen: screen-space y runs upward from its bottom.
double mainScreenHeight() {
    if (auto* screen = QGuiApplication::primaryScreen()) return screen->geometry().height();
    return 0;
}

}  // namespace

QtMainWindowHost::QtMainWindowHost() : window_(std::make_unique<QMainWindow>()) {
    window_->setWindowTitle(kTitle);
    window_->resize(kInitialWidth, kInitialHeight);
    auto* view = new QWidget(window_.get());
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::black);
    view->setPalette(palette);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    window_->setCentralWidget(view);
    view_ = view;
}

QtMainWindowHost::~QtMainWindowHost() {
    removeContentSubviews();
}

std::optional<std::uint32_t> QtMainWindowHost::windowNumber() const {
    return static_cast<std::uint32_t>(window_->winId());
}

platform::DisplayRect QtMainWindowHost::windowFrame() const {
    const QRect frame = window_->frameGeometry();
    return {double(frame.x()), mainScreenHeight() - double(frame.y() + frame.height()), double(frame.width()),
            double(frame.height())};
}

void QtMainWindowHost::makeKeyAndOrderFront() {
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void QtMainWindowHost::setFrameOrigin(platform::DisplayPoint origin) {
    const QRect frame = window_->frameGeometry();
    const QPoint topLeft(int(origin.x), int(mainScreenHeight() - origin.y - frame.height()));
    // A place on no screen (the simulated glasses' display on a real desk)
    // would lose the window: it stays where it is.
    bool onScreen = false;
    for (auto* screen : QGuiApplication::screens()) onScreen = onScreen || screen->geometry().contains(topLeft);
    if (onScreen) window_->move(topLeft);
    // A Wayland compositor places windows itself: it ignores the move, and
    // a window it has tiled to the size of its output may not fit above the
    // origin at all. What it honours is the output a window asks to be full
    // screen on, which Qt takes from the window's screen: the one that holds
    // the origin. Where the move did place the window (X11), that is the
    // screen it is on already.
    QScreen* target = QGuiApplication::screenAt(QPoint(int(origin.x), int(mainScreenHeight() - origin.y) - 1));
    if (!target) return;
    if (QWindow* handle = window_->windowHandle()) {
        if (handle->screen() != target) handle->setScreen(target);
    } else {
        window_->setScreen(target);
    }
}

QRect QtMainWindowHost::glassesRegion(const QRect& available, QSize glassesDisplaySize) {
    // Below the status item's window and its margins, full width.
    const int top = available.top() + ui::StatusItem::kButtonHeight + 2 * ui::StatusItemWindow::kScreenMargin;
    const QRect free(available.left(), top, available.width(), std::max(0, available.bottom() + 1 - top));
    if (glassesDisplaySize.isEmpty() || free.isEmpty()) return free;
    const QSize fitted = glassesDisplaySize.scaled(free.size(), Qt::KeepAspectRatio);
    return QRect(QPoint(free.left() + (free.width() - fitted.width()) / 2, free.top()), fitted);
}

void QtMainWindowHost::toggleFullScreen() {
    if (normalGeometry_) {
        window_->setWindowFlag(Qt::FramelessWindowHint, false);
        window_->setGeometry(*normalGeometry_);
        normalGeometry_.reset();
        window_->show();
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (glassesDisplaySize_ && screen && !window_->isFullScreen()) {
        normalGeometry_ = window_->geometry();
        window_->setWindowFlag(Qt::FramelessWindowHint, true);
        window_->setGeometry(glassesRegion(screen->availableGeometry(), *glassesDisplaySize_));
        window_->show();
        return;
    }
    if (window_->isFullScreen()) {
        window_->showNormal();
    } else {
        window_->showFullScreen();
    }
}

void QtMainWindowHost::removeContentSubviews() {
    for (auto& view : shown_) {
        if (!view) continue;
        if (view_ && view_->layout()) view_->layout()->removeWidget(view);
        view->hide();
        view->setParent(nullptr);
    }
    shown_.clear();
}

void QtMainWindowHost::close() {
    // Closed while filling the glasses' region: shown again, it starts from
    // its own place.
    if (normalGeometry_) {
        window_->setWindowFlag(Qt::FramelessWindowHint, false);
        window_->setGeometry(*normalGeometry_);
        normalGeometry_.reset();
    }
    window_->close();
}

bool QtMainWindowHost::addToMainView(const std::shared_ptr<StereoPairView>& view) {
    auto* sbs = dynamic_cast<SBSFastView*>(view.get());
    if (!view_ || !sbs) return false;
    view_->layout()->addWidget(sbs);
    sbs->show();
    shown_.emplace_back(sbs);
    return true;
}
