/*
 * Loads the launch screens' images from the bundle's resources and gives their small styling
 * helpers. A PNG is preferred; failing that, an SVG is rendered at the screen's pixel density, and
 * a missing launch button image is logged rather than treated as an error. Labels get white kerned
 * text on no background. ImageButton keeps the pixmap it was given and, on each paint, stretches
 * it over its whole rect and centres its title on top.
 */
#include "ui/screens/ScreenStyle.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include "services/Bundle.h"
#include "services/QXLogger.h"

namespace screenstyle {

namespace {

// A drawing rendered for the screen's pixel density, so that it stays sharp
// on a high-density screen.
QPixmap renderDrawing(const std::filesystem::path& path, QSize size) {
    QSvgRenderer renderer(QString::fromStdString(path.string()));
    // A missing or unreadable SVG gives a null pixmap, which is the same result imageNamed gives
    // when no resource exists.
    if (!renderer.isValid()) return {};
    if (size.isEmpty()) size = renderer.defaultSize();
    if (size.isEmpty()) return {};
    // Without a QGuiApplication the ratio is 1. At ratio 2, a 160×40 request fills a 320×80 pixmap
    // that still lays out as 160×40.
    const qreal ratio = qApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap image(size * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

}  // namespace

QPixmap imageNamed(const std::string& name, QSize size) {
    QPixmap image;
    if (auto path = Bundle::pathForResource(name, "png")) {
        // A PNG that exists but fails to load returns a null pixmap, and the SVG is not tried.
        image.load(QString::fromStdString(path->string()));
        return image;
    }
    if (auto drawing = Bundle::pathForResource(name, "svg")) return renderDrawing(*drawing, size);
    return image;
}


QPixmap launchButtonImage() {
    QPixmap image = imageNamed("LaunchButton", kLaunchButtonSize);
    if (image.isNull()) QXLogger::log(OSLogType::Info, "The image \"LaunchButton\" is missing; the button is drawn without it.");
    return image;
}

QFont outfitFont(const char* family, double size) {
    QFont result{QString::fromLatin1(family)};
    result.setPointSizeF(size);
    return result;
}

void styleLabel(QLabel* label, const std::string& text, const QFont& labelFont, double kerning,
                Qt::Alignment alignment) {
    QFont kerned = labelFont;
    kerned.setLetterSpacing(QFont::AbsoluteSpacing, kerning);
    label->setFont(kerned);
    label->setText(QString::fromStdString(text));
    label->setAlignment(alignment);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
}

ImageButton::ImageButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

void ImageButton::setBackground(const QPixmap& image) {
    background_ = image;
    update();
}

void ImageButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!background_.isNull()) painter.drawPixmap(rect(), background_);
    painter.setFont(font());
    // A disabled button draws its text with darker(160), which divides the light colour's
    // brightness by 1.6.
    painter.setPen(isEnabled() ? lightButtonText() : lightButtonText().darker(160));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace screenstyle
