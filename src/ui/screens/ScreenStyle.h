#pragma once

#include <string>

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPushButton>
#include <QSize>

class QLabel;
class QWidget;

// The look the launch screens share, and small helpers of the screens.
namespace screenstyle {

inline constexpr const char* kRegularFont = "Outfit-Thin_Regular";
inline constexpr const char* kMediumFont = "Outfit-Thin_Medium";

// Red, green, blue of 255, alpha 1.
inline QColor rgb(int red, int green, int blue) { return QColor(red, green, blue); }
// The light text of buttons.
inline QColor lightButtonText() { return rgb(237, 244, 255); }

// The image "<name>.png" of the resources folder, or else the drawing
// "<name>.svg" rendered at the size given (its own size when none is); an
// empty image when there is neither or it cannot be read.
QPixmap imageNamed(const std::string& name, QSize size = {});
// The start buttons' image, at the buttons' size; when it is missing the
// buttons are drawn without it, and that is logged.
inline constexpr QSize kLaunchButtonSize{160, 40};
QPixmap launchButtonImage();

// The font of the family at the size in points; the system's fallback when
// the family is not installed.
QFont outfitFont(const char* family, double size);

// A label as the launch screens draw them: not editable, no background,
// white text in the font with the kerning over the whole text, aligned as
// given.
void styleLabel(QLabel* label, const std::string& text, const QFont& font, double kerning, Qt::Alignment alignment);
// A borderless button that draws its image scaled to its size, axes
// independently, and its title on top in the light button colour.
class ImageButton final : public QPushButton {
public:
    explicit ImageButton(QWidget* parent = nullptr);
    void setBackground(const QPixmap& image);
    const QPixmap& background() const { return background_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap background_;
};

}  // namespace screenstyle
