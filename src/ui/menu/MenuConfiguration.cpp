/*
 * The default look of the menu. Fonts come from the system's general font at 13 px, with the title
 * bold and items normal. Text and check-mark colours reuse the title colour. Hover and separator
 * colours are the same dark grey at different alphas, and both image tints use that grey as well.
 */
#include <QFontDatabase>

#include "ui/menu/Configuration.h"

namespace ui {

namespace {
constexpr double kTextGrey = 61.0 / 255.0;
}

// Each colour channel is one third; only the alpha varies between callers.
QColor darkGrayColor(double alpha) { return QColor::fromRgbF(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, float(alpha)); }

QFont systemFont(double pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // setPixelSize takes an int, so a fractional size is truncated: 13.5 would become 13.
    font.setPixelSize(int(pixelSize));
    font.setWeight(weight);
    return font;
}

QFont MenuConfiguration::titleFont() const { return systemFont(13.0, QFont::Bold); }
QColor MenuConfiguration::titleColor() const { return QColor::fromRgbF(kTextGrey, kTextGrey, kTextGrey, 1.0); }
QColor MenuConfiguration::backgroundColor() const { return QColor(84, 181, 146); }
QColor MenuConfiguration::separatorColor() const { return darkGrayColor(0.3); }
QFont MenuConfiguration::itemFont() const { return systemFont(13.0, QFont::Normal); }
QColor MenuConfiguration::hoverColor() const { return darkGrayColor(0.2); }
QColor MenuConfiguration::highlightedTextColor() const { return QColor(Qt::black); }
QColor MenuConfiguration::textColor() const { return titleColor(); }
QColor MenuConfiguration::checkmarkColor() const { return titleColor(); }
QColor MenuConfiguration::imageTintColor() const { return darkGrayColor(); }
QColor MenuConfiguration::selectedImageTintColor() const { return darkGrayColor(); }

}  // namespace ui
