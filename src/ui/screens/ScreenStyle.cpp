#include "ui/screens/ScreenStyle.h"

#include <QPainter>
#include <QLabel>
#include <QPalette>

#include "runtime/Runtime.h"
#include "services/Bundle.h"
#include "services/QXLogger.h"

namespace screenstyle {

namespace {

std::optional<std::filesystem::path> imagePath(const std::string& name) {
    return Bundle::pathForResource(name, "png");
}

}  // namespace

QPixmap imageNamed(const std::string& name) {
    QPixmap image;
    if (auto path = imagePath(name)) image.load(QString::fromStdString(path->string()));
    return image;
}


QPixmap launchButtonImage() {
    QPixmap image = imageNamed("LaunchButton");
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
    painter.setPen(isEnabled() ? lightButtonText() : lightButtonText().darker(160));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

Observers::~Observers() { removeAll(); }

void Observers::add(const std::string& name, rt::NotificationCenter::Observer observer) {
    tokens_.push_back(rt::Runtime::current().notificationCenter().addObserver(name, std::move(observer)));
}

void Observers::removeAll() {
    auto* runtime = rt::Runtime::currentOrNull();
    for (auto token : tokens_)
        if (runtime) runtime->notificationCenter().removeObserver(token);
    tokens_.clear();
}

}  // namespace screenstyle
