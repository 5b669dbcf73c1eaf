// The small pieces of the menu panel on the offscreen platform: window
// fades, configuration, rounded background and window, labels, check mark,
// hover control and scroller, with every animation on the virtual clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>

#include "support/TestWorld.h"
#include "ui/menu/Animation.h"
#include "ui/menu/CheckmarkView.h"
#include "ui/menu/Configuration.h"
#include "ui/menu/Control.h"
#include "ui/menu/MenuScroller.h"
#include "ui/menu/VerticallyCenteredTextFieldCell.h"
#include "ui/menu/Window.h"
#include "ui/menu/WindowFades.h"

namespace {

using namespace ui;

class MenuWidgetsTest : public testsupport::WorldTest {
protected:
    ~MenuWidgetsTest() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    std::shared_ptr<const Configuration> configuration = std::make_shared<MenuConfiguration>();
};

QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    widget.render(&image);
    return image;
}

TEST_F(MenuWidgetsTest, FadeInStartsTransparentShowsTheWindowAndReachesOpaqueAfterAQuarterSecond) {
    QWidget window;
    window.show();
    fadeIn(&window, nullptr);
    EXPECT_TRUE(window.isVisible());
    EXPECT_DOUBLE_EQ(alphaValue(&window), 0.0) << "an opaque window first drops to transparent";
    advance(0.125);
    EXPECT_GT(alphaValue(&window), 0.3);
    EXPECT_LT(alphaValue(&window), 1.0);
    advance(0.125);
    EXPECT_DOUBLE_EQ(alphaValue(&window), 1.0);
}

TEST_F(MenuWidgetsTest, FadeOutOrdersTheWindowOutAndGivesItsAlphaBack) {
    QWidget window;
    window.show();
    setAlphaValue(&window, 0.7);
    bool completed = false;
    fadeOut(&window, nullptr, 0.25, TimingFunction::named(TimingFunction::Name::defaultTiming),
            CloseFunction::orderOut, 0.0, true, [&] { completed = true; });
    advance(0.2);
    EXPECT_TRUE(window.isVisible());
    EXPECT_LT(alphaValue(&window), 0.7);
    advance(0.05);
    EXPECT_TRUE(completed);
    EXPECT_FALSE(window.isVisible());
    EXPECT_NEAR(alphaValue(&window), 0.7, 0.01);
}

TEST_F(MenuWidgetsTest, AWindowReleasedWhileFadingOutRunsNoCompletion) {
    auto* window = new QWidget();
    window->show();
    bool completed = false;
    fadeOut(window, nullptr, 0.25, TimingFunction::named(TimingFunction::Name::linear), CloseFunction::close, 0.0,
            true, [&] { completed = true; });
    advance(0.1);
    delete window;
    advance(0.3);
    drain();
    EXPECT_FALSE(completed);
}

TEST_F(MenuWidgetsTest, TimingFunctionsAreSharedAndEaseAsNamed) {
    using Name = TimingFunction::Name;
    EXPECT_EQ(&TimingFunction::named(Name::easeIn), &TimingFunction::named(Name::easeIn));
    EXPECT_NEAR(TimingFunction::named(Name::linear).valueAt(0.3), 0.3, 1e-6);
    EXPECT_LT(TimingFunction::named(Name::easeIn).valueAt(0.5), 0.5);
    EXPECT_GT(TimingFunction::named(Name::easeOut).valueAt(0.5), 0.5);
    for (auto name : {Name::easeIn, Name::easeOut, Name::easeInEaseOut, Name::linear, Name::defaultTiming}) {
        EXPECT_NEAR(TimingFunction::named(name).valueAt(0.0), 0.0, 1e-9);
        EXPECT_NEAR(TimingFunction::named(name).valueAt(1.0), 1.0, 1e-9);
    }
}

TEST_F(MenuWidgetsTest, TheDefaultLookIsTheOneTheRowsAreMeasuredWith) {
    const MenuConfiguration look;
    const QColor grey(61, 61, 61);
    EXPECT_EQ(look.titleColor().rgba(), grey.rgba());
    EXPECT_EQ(look.textColor(), look.titleColor());
    EXPECT_EQ(look.checkmarkColor(), look.titleColor());
    EXPECT_EQ(look.backgroundColor(), QColor(84, 181, 146));
    EXPECT_EQ(look.titleFont().pixelSize(), 13);
    EXPECT_EQ(look.itemFont().pixelSize(), 13);
    EXPECT_EQ(look.titleFont().weight(), QFont::Bold);
    EXPECT_FALSE(look.contentHeight());
    EXPECT_EQ(look.imageSize(), 16.0);
    EXPECT_NEAR(look.hoverColor().alphaF(), 0.2, 0.01);
    EXPECT_NEAR(look.separatorColor().alphaF(), 0.3, 0.01);
    EXPECT_EQ(look.separatorHorizontalPadding().left, 16.0);
    EXPECT_EQ(look.separatorVerticalPadding().top + look.separatorVerticalPadding().bottom + look.separatorHeight(), 9.0);
    // A caller changing a returned font leaves the next read alone.
    QFont font = look.itemFont();
    font.setPixelSize(40);
    EXPECT_EQ(look.itemFont().pixelSize(), 13);
}

TEST_F(MenuWidgetsTest, TextIsCentredVerticallyInItsFrame) {
    const QRectF drawn = VerticallyCenteredTextFieldCell::drawingRect(QRectF(0, 0, 100, 28), 17);
    EXPECT_DOUBLE_EQ(drawn.y(), 5.5);
    EXPECT_DOUBLE_EQ(drawn.height(), 17);
    EXPECT_DOUBLE_EQ(drawn.width(), 100);
}

TEST_F(MenuWidgetsTest, AWindowWrapsItsContentInOneRoundedBackground) {
    Window window(configuration);
    EXPECT_TRUE(window.accessibilityIsIgnored());
    EXPECT_EQ(Window::frameRectForContentRect(QRect(3, 4, 50, 60)), QRect(3, 4, 50, 60));
    auto* first = new QWidget();
    window.setContentView(first);
    auto* background = window.backgroundView();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(window.contentView(), first);
    EXPECT_EQ(first->parentWidget(), background);
    window.setContentView(first);
    window.setContentView(nullptr);
    EXPECT_EQ(window.contentView(), first);

    QWidget second;
    window.setContentView(&second);
    EXPECT_EQ(window.backgroundView(), background) << "one background for the window's life";
    EXPECT_EQ(first->parentWidget(), nullptr);
    EXPECT_EQ(second.parentWidget(), background);
    delete first;
    window.setContentView(new QWidget());  // gives the stack-held view back before it goes

    // The background fills its bounds with the look's colour, corners rounded.
    RoundedRectangleView view(QRect(0, 0, 40, 20), configuration);
    const QImage image = render(view);
    EXPECT_EQ(QColor(image.pixel(20, 10)), QColor(84, 181, 146));
    EXPECT_NE(QColor(image.pixel(0, 0)), QColor(84, 181, 146)) << "the corner is rounded off";
    view.resize(80, 20);
    EXPECT_EQ(QColor(render(view).pixel(70, 10)), QColor(84, 181, 146));
}

TEST_F(MenuWidgetsTest, ACheckmarkShowsNothingUntilAskedAndAtOnceWithDurationZero) {
    CheckmarkView mark(QRect(0, 0, 28, 28), configuration);
    EXPECT_EQ(mark.strokeEnd(), 0.0);
    bool done = false;
    mark.animateCheckmark(0, [&] { done = true; });
    EXPECT_TRUE(done) << "before returning";
    EXPECT_EQ(mark.strokeEnd(), 1.0);
    const QImage image = render(mark);
    int grey = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) < 200) ++grey;
    EXPECT_GT(grey, 40);

    // The path follows the width: a wide view draws a circle taller than itself.
    mark.resize(60, 28);
    EXPECT_NEAR(mark.checkmarkPath().boundingRect().height(), 60, 0.5);
}

TEST_F(MenuWidgetsTest, AnAnimatedCheckmarkRevealsTheStrokeAndCompletesAlsoWhenInterrupted) {
    CheckmarkView mark(QRect(0, 0, 28, 28), configuration);
    int completions = 0;
    mark.animateCheckmark(0.4, [&] { ++completions; });
    advance(0.2);
    EXPECT_GT(mark.strokeEnd(), 0.2);
    EXPECT_LT(mark.strokeEnd(), 0.8);
    mark.animateCheckmark(0.4, [&] { completions += 10; });
    EXPECT_EQ(completions, 10) << "the interrupted one runs the completion stored now";
    advance(0.4);
    EXPECT_EQ(completions, 20);
    EXPECT_EQ(mark.strokeEnd(), 1.0);
}

TEST_F(MenuWidgetsTest, TheHoverControlHighlightsInsetAndSendsItsActionLater) {
    Control control(*configuration);
    control.resize(200, 28);
    EXPECT_EQ(control.hoverRect(), QRectF(8, 0, 184, 28));
    std::vector<bool> hovers;
    int actions = 0;
    control.hover = [&](bool hovered) { hovers.push_back(hovered); };

    control.mouseUp();
    EXPECT_TRUE(hovers.empty()) << "no action: a click does nothing";

    control.mouseEntered();
    advance(0.15);
    EXPECT_EQ(control.hoverFillColor().rgba(), configuration->hoverColor().rgba());
    control.action = [&] { ++actions; };
    control.mouseUp();
    EXPECT_EQ(control.hoverFillColor().alpha(), 0) << "cleared at once";
    advance(0.149);
    EXPECT_EQ(actions, 0);
    advance(0.002);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));

    control.setEnabled(false);
    control.mouseEntered();
    control.mouseUp();
    advance(0.3);
    EXPECT_EQ(hovers.size(), 2u);
    EXPECT_EQ(control.hoverFillColor().alpha(), 0);
    EXPECT_EQ(actions, 1);
}

TEST_F(MenuWidgetsTest, AClickedControlGoneBeforeItsActionSendsNothing) {
    int actions = 0;
    auto* control = new Control(*configuration);
    control->action = [&] { ++actions; };
    control->mouseUp();
    delete control;
    advance(0.2);
    EXPECT_EQ(actions, 0);
}

TEST_F(MenuWidgetsTest, TheScrollerStaysBrightWhileScrollingAndDimsOneSecondAfter) {
    MenuScroller scroller;
    scroller.setRange(0, 100);
    scroller.resize(15, 200);
    EXPECT_EQ(scroller.menuAlpha(), 0.0);
    for (int step = 1; step <= 5; ++step) {
        scroller.setValue(step * 10);
        advance(0.5);
        EXPECT_DOUBLE_EQ(scroller.alphaValue(), 1.0) << "step " << step;
    }
    advance(0.5);
    EXPECT_EQ(scroller.menuAlpha(), MenuScroller::kDimAlpha);
    advance(0.25);
    EXPECT_DOUBLE_EQ(scroller.alphaValue(), 0.3);

    // Hovering cancels a pending dim; leaving dims at once.
    scroller.setValue(70);
    advance(0.5);
    scroller.mouseEntered();
    advance(2.0);
    EXPECT_DOUBLE_EQ(scroller.alphaValue(), 1.0);
    scroller.mouseExited();
    advance(0.25);
    EXPECT_DOUBLE_EQ(scroller.alphaValue(), 0.3);
    scroller.mouseMoved();
    EXPECT_DOUBLE_EQ(scroller.alphaValue(), 1.0);

    EXPECT_EQ(scroller.knobRect().width(), 5.0) << "a vertical knob is inset 5 on each side";
    scroller.type = MenuScrollerType::horizontal;
    EXPECT_EQ(scroller.knobRect().width(), 15.0);
    EXPECT_EQ(scroller.knobSlotRect(), QRectF(3, 0, 9, 200));
}

}  // namespace
