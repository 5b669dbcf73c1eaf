#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include "services/MainWindowToast.h"

class QWidget;

namespace ui {

// The look of a toast. The percentages and the shadow opacity are clamped
// to 0 ... 1 when set.
class ToastStyle {
public:
    ToastStyle();

    QColor backgroundColor;
    QColor titleColor;
    QColor messageColor;
    double maxWidthPercentage() const { return maxWidthPercentage_; }
    void setMaxWidthPercentage(double value);
    double maxHeightPercentage() const { return maxHeightPercentage_; }
    void setMaxHeightPercentage(double value);
    double horizontalPadding = 10.0;
    double verticalPadding = 10.0;
    double cornerRadius = 10.0;
    QFont titleFont;
    QFont messageFont;
    Qt::Alignment titleAlignment = Qt::AlignLeft;
    Qt::Alignment messageAlignment = Qt::AlignLeft;
    int titleNumberOfLines = 0;
    int messageNumberOfLines = 0;
    bool displayShadow = false;
    QColor shadowColor;
    float shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(float value);
    double shadowRadius = 6.0;
    QSizeF shadowOffset{4.0, 4.0};
    QSizeF imageSize{80.0, 80.0};
    double fadeDuration = 0.2;

private:
    double maxWidthPercentage_ = 0.8;
    double maxHeightPercentage_ = 0.8;
    float shadowOpacity_ = 0.8f;
};

// The settings toasts share; one per runtime (the program has one).
class ToastManager {
public:
    static ToastManager& shared();

    ToastStyle style;
    bool isQueueEnabled = false;
    double duration = 3.0;
    ToastPosition position = ToastPosition::bottom;
};

enum class ToastError { missingParameters };
// Receives whether the toast was dismissed by a tap; here it never is.
using ToastCompletion = std::function<void(bool didTap)>;

// Toasts laid over a host view: any view can show them inside itself. The
// toasts shown, the queue and each toast's timer are kept in side tables
// keyed by view, dropped when the view goes. Coordinates are y-down: a
// title stands above the message.
std::variant<std::unique_ptr<QWidget>, ToastError> buildToastView(QWidget* host, const std::optional<QString>& message,
                                                                  const std::optional<QString>& title,
                                                                  const std::optional<QImage>& image,
                                                                  const ToastStyle& style);
void makeToast(QWidget* host, const std::optional<QString>& message, double duration, ToastPosition position,
               const std::optional<QString>& title, const std::optional<QImage>& image, const ToastStyle& style,
               ToastCompletion completion = nullptr);
void makeToastAtPoint(QWidget* host, const std::optional<QString>& message, double duration, QPointF point,
                      const std::optional<QString>& title, const std::optional<QImage>& image,
                      const ToastStyle& style, ToastCompletion completion = nullptr);
// The host takes the toast.
void presentToast(QWidget* host, std::unique_ptr<QWidget> toast, double duration, ToastPosition position,
                  ToastCompletion completion = nullptr);
void presentToastAtPoint(QWidget* host, std::unique_ptr<QWidget> toast, double duration, QPointF point,
                         ToastCompletion completion = nullptr);
void hideFirstToast(QWidget* host);
void hideToast(QWidget* host, QWidget* toast);
void hideActiveToasts(QWidget* host, bool clearingQueue);
void emptyToastQueue(QWidget* host);
bool hasActiveToasts(const QWidget* host);
std::vector<QWidget*> activeToasts(const QWidget* host);
std::vector<QWidget*> queuedToasts(const QWidget* host);

// The centre of a toast of that height at the position. The top position
// keeps the toast inside the host, the vertical padding below its top edge.
QPointF pointForPosition(const QWidget* host, ToastPosition position, double toastHeight);

inline constexpr const char* kToastMissingParameters = "Error: message, title, and image are all nil";
inline constexpr const char* kToastMissingParametersAtPoint = "Error: message, title, and image cannot all be nil";

}  // namespace ui
