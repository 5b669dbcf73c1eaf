#pragma once

#include <optional>

#include <QColor>
#include <QFont>

namespace ui {

enum class Alignment { left, right };

// Two structures under one name: a separator's horizontal and vertical insets
// are kept apart so that one cannot be handed where the other is meant.
struct Padding {
    struct Horizontal {
        double left = 0;
        double right = 0;
    };
    struct Vertical {
        double top = 0;
        double bottom = 0;
    };
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
};

// The look of the menu panel and of everything drawn inside it. Lengths are
// device-independent pixels; fonts use pixel sizes.
class Configuration {
public:
    virtual ~Configuration() = default;
    virtual double titleSpacing() const = 0;
    virtual QFont titleFont() const = 0;
    virtual QColor titleColor() const = 0;
    virtual QColor backgroundColor() const = 0;
    virtual double cornerRadius() const = 0;
    virtual double animationDuration() const = 0;
    virtual EdgeInsets contentInsets() const = 0;
    virtual std::optional<double> contentHeight() const = 0;
    virtual QColor separatorColor() const = 0;
    virtual double separatorHeight() const = 0;
    virtual Padding::Horizontal separatorHorizontalPadding() const = 0;
    virtual Padding::Vertical separatorVerticalPadding() const = 0;
    virtual bool isCheckmarkSizeFixed() const = 0;
    virtual Alignment contentAlignment() const = 0;
    virtual Alignment imageAlignment() const = 0;
    virtual QFont itemFont() const = 0;
    virtual double itemHeight() const = 0;
    virtual QColor hoverColor() const = 0;
    virtual QColor textColor() const = 0;
    virtual QColor highlightedTextColor() const = 0;
    virtual QColor checkmarkColor() const = 0;
    virtual double checkmarkSize() const = 0;
    virtual double checkmarkLineWidth() const = 0;
    virtual double itemSpacing() const = 0;
    virtual std::optional<double> imageSize() const = 0;
    virtual QColor imageTintColor() const = 0;
    virtual QColor selectedImageTintColor() const = 0;
    virtual double hoverAnimationDuration() const = 0;
};

// The one look the application uses. It keeps no state: every getter builds
// its value anew, so a subclass may override any of them.
class MenuConfiguration : public Configuration {
public:
    double titleSpacing() const override { return 8.0; }
    QFont titleFont() const override;
    QColor titleColor() const override;
    QColor backgroundColor() const override;
    double cornerRadius() const override { return 5.0; }
    double animationDuration() const override { return 0.15; }
    EdgeInsets contentInsets() const override { return {16.0, 16.0, 16.0, 16.0}; }
    std::optional<double> contentHeight() const override { return std::nullopt; }
    QColor separatorColor() const override;
    double separatorHeight() const override { return 1.0; }
    Padding::Horizontal separatorHorizontalPadding() const override { return {16.0, 16.0}; }
    Padding::Vertical separatorVerticalPadding() const override { return {4.0, 4.0}; }
    bool isCheckmarkSizeFixed() const override { return true; }
    Alignment contentAlignment() const override { return Alignment::left; }
    Alignment imageAlignment() const override { return Alignment::left; }
    QFont itemFont() const override;
    double itemHeight() const override { return 28.0; }
    QColor hoverColor() const override;
    QColor highlightedTextColor() const override;
    QColor textColor() const override;
    QColor checkmarkColor() const override;
    double checkmarkSize() const override { return 28.0; }
    double checkmarkLineWidth() const override { return 1.0; }
    double itemSpacing() const override { return 8.0; }
    std::optional<double> imageSize() const override { return 16.0; }
    QColor imageTintColor() const override;
    QColor selectedImageTintColor() const override;
    double hoverAnimationDuration() const override { return 0.15; }
};

// The platform's dark grey (a third of full brightness).
QColor darkGrayColor(double alpha = 1.0);
// The system font at a pixel size (the panel's sizes are device-independent pixels).
QFont systemFont(double pixelSize, QFont::Weight weight);

}  // namespace ui
