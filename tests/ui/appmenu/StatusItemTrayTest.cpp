// The tray icon as the tray host gets it, measured on a dark panel and on a
// light one: the desktop's panel colour is the host's, never the
// application's, so the same pixels must stand out on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "ui/appmenu/StatusItemTray.h"
#include "ui/screens/ScreenStyle.h"

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(QColor colour) {
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How the icon reads on the panel: the contrast that a third of its inked
// pixels reach against the panel, and whether those pixels trace the whole
// drawing (up to an outline's width from its edges) rather than a part of it.
struct Reading {
    double contrast = 1;
    bool spansTheDrawing = false;
};

constexpr int kOutlineRoom = 2;

Reading readOn(const QPixmap& icon, QColor panel) {
    QImage shown(icon.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter(&shown).drawPixmap(0, 0, icon);
    const QImage alpha = icon.toImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<double> ratios;
    QRect ink, standing;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (qAlpha(alpha.pixel(x, y)) == 0) continue;
            const double ratio = contrast(shown.pixelColor(x, y), panel);
            ratios.push_back(ratio);
            ink |= QRect(x, y, 1, 1);
            if (ratio >= 3) standing |= QRect(x, y, 1, 1);
        }
    }
    Reading reading;
    if (ratios.empty()) return reading;
    std::sort(ratios.begin(), ratios.end(), std::greater<>());
    reading.contrast = ratios[ratios.size() / 3];
    reading.spansTheDrawing = standing.adjusted(-kOutlineRoom, -kOutlineRoom, kOutlineRoom, kOutlineRoom).contains(ink);
    return reading;
}

struct Panel {
    const char* name;
    QColor colour;
};

TEST(StatusItemTray, TheIconStandsOutOnDarkAndLightPanelsAtTheSizesTraysAskFor) {
    const Panel panels[] = {{"#202020", QColor(0x20, 0x20, 0x20)}, {"#f0f0f0", QColor(0xF0, 0xF0, 0xF0)}};
    // The item's own drawing, and the mark drawn when the drawing is missing.
    const QPixmap drawing = screenstyle::imageNamed("StatusBarIcon");
    ASSERT_FALSE(drawing.isNull());
    for (const QPixmap& image : {drawing, QPixmap()}) {
        ui::StatusItemTray item;
        item.setImage(image);
        const QIcon icon = item.icon();
        for (int size : {22, 32}) {
            const QPixmap pixmap = icon.pixmap(QSize(size, size));
            ASSERT_EQ(pixmap.size(), QSize(size, size));
            for (const Panel& panel : panels) {
                SCOPED_TRACE(testing::Message() << (image.isNull() ? "the mark" : "the drawing") << " at " << size
                                                << "x" << size << " on " << panel.name);
                const Reading reading = readOn(pixmap, panel.colour);
                EXPECT_GE(reading.contrast, 3.0);
                EXPECT_TRUE(reading.spansTheDrawing);
            }
        }
    }
}

// The measure itself: a one-colour glyph in black, as the tray used to get,
// is lost on the dark panel (1.3:1) and plain on the light one.
TEST(StatusItemTray, AOneColourBlackGlyphIsLostOnTheDarkPanel) {
    QPixmap glyph(22, 22);
    glyph.fill(Qt::transparent);
    {
        QPainter painter(&glyph);
        painter.setPen(QPen(Qt::black, 2));
        painter.drawRoundedRect(QRectF(3, 7, 7, 7), 2, 2);
        painter.drawRoundedRect(QRectF(12, 7, 7, 7), 2, 2);
    }
    EXPECT_LT(readOn(glyph, QColor(0x20, 0x20, 0x20)).contrast, 1.5);
    EXPECT_GE(readOn(glyph, QColor(0xF0, 0xF0, 0xF0)).contrast, 3.0);
}

}  // namespace
