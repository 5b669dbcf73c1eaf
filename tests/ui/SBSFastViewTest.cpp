/*
 * Tests the side-by-side view, which draws a left and a right image into the two halves of one
 * widget, against a simulated display server that carries a glasses display. Two pure helpers are
 * checked directly: fitting an image into its half, and turning an image by an orientation code.
 * The other tests drive a real widget. Its composed-frame count shows when a pair is drawn or
 * skipped, and its display link asks for redraws as the clock ticks. The main window host shows
 * the view, hands it back and keeps its own frame on a screen.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QCoreApplication>

#include "platform/Platform.h"
#include "platform/sim/DisplayServerSim.h"
#include "support/TestWorld.h"
#include "ui/QtMainWindowHost.h"
#include "ui/SBSFastView.h"

namespace {

// Each test installs the simulated server as the platform's display server and adds one glasses
// display before any view is built.
class SBSFastViewTest : public testsupport::WorldTest {
protected:
    SBSFastViewTest() {
        platform::install<platform::DisplayServer>(server);
        server->addDisplay(platform::DisplayServerSim::glassesDisplay());
    }

    static cv::Mat solid(int width, int height, cv::Scalar bgra) { return cv::Mat(height, width, CV_8UC4, bgra); }
    static QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

    std::shared_ptr<platform::DisplayServerSim> server = std::make_shared<platform::DisplayServerSim>();
};

TEST_F(SBSFastViewTest, EachImageIsFittedWholeAndCentredInItsHalf) {
    struct Case {
        const char* name;
        QSizeF image;
        QRectF half;
        QRectF expected;
    };
    // Each image is scaled by the smaller of its two side ratios, then centred. For example, 1440
    // x 1080 in a 1920 x 1080 half scales by min(1.33, 1) = 1 and sits 240 in from the left. A
    // 3840 x 1080 image scales by 0.5 to 1920 x 540 and sits 270 down. A 960 x 540 image scales by
    // 2 and fills the half.
    const std::vector<Case> cases{
        {"1080p pair in a 3840 x 1080 view, left", {1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {"1080p pair in a 3840 x 1080 view, right", {1920, 1080}, {1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
        {"4:3 image: bands left and right", {1440, 1080}, {1920, 0, 1920, 1080}, {1920 + 240, 0, 1440, 1080}},
        {"wide image: bands above and below", {3840, 1080}, {0, 0, 1920, 1080}, {0, 270, 1920, 540}},
        {"small image is scaled up", {960, 540}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) EXPECT_EQ(SBSFastView::fitImage(c.image, c.half), c.expected) << c.name;
}

TEST_F(SBSFastViewTest, DrawsLeftAndRightHalvesOnBlackAndSkipsAPairAlreadyDrawn) {
    SBSFastView view(server);
    view.resize(400, 100);
    // A 400 x 100 view splits into two 200 x 100 halves.
    EXPECT_EQ(view.eyeSize(), cv::Size(200, 100)) << "the size the player makes each eye at";
    // No pair yet, or only one image: black, nothing composed.
    EXPECT_EQ(at(view.grab().toImage(), 100, 50), QColor(Qt::black));
    // Colours are given in BGRA order, so this image is red.
    view.setLeftCIImage(solid(100, 100, {0, 0, 255, 255}));
    EXPECT_EQ(at(view.grab().toImage(), 100, 50), QColor(Qt::black));
    EXPECT_EQ(view.composedFrames(), 0);

    // A red square left and a blue square right, each centred in its half on black.
    view.setRightCIImage(solid(100, 100, {255, 0, 0, 255}));
    // A 100 x 100 image fits its 200 x 100 half at scale 1. It covers x 50 to 150 on the left and
    // x 250 to 350 on the right, so x 10 and x 390 fall in the black bands.
    QImage shot = view.grab().toImage();
    EXPECT_EQ(view.composedFrames(), 1);
    EXPECT_EQ(at(shot, 100, 50), QColor(255, 0, 0));
    EXPECT_EQ(at(shot, 300, 50), QColor(0, 0, 255));
    EXPECT_EQ(at(shot, 10, 50), QColor(Qt::black));
    EXPECT_EQ(at(shot, 390, 50), QColor(Qt::black));

    // The same left image again: the picture stays, nothing is composed.
    view.setRightCIImage(solid(100, 100, {0, 255, 0, 255}));
    // Only the right image changed, yet the count stays at one and the right half still shows
    // blue, so no new pair is drawn until a new left image arrives.
    shot = view.grab().toImage();
    EXPECT_EQ(view.composedFrames(), 1);
    EXPECT_EQ(at(shot, 300, 50), QColor(0, 0, 255));

    // A new pair is drawn.
    view.setLeftCIImage(solid(100, 100, {0, 255, 0, 255}));
    shot = view.grab().toImage();
    EXPECT_EQ(view.composedFrames(), 2);
    EXPECT_EQ(at(shot, 100, 50), QColor(0, 255, 0));
    // The green right image set earlier is drawn together with the new left one.
    EXPECT_EQ(at(shot, 300, 50), QColor(0, 255, 0));
}

TEST_F(SBSFastViewTest, OrientationTurnsBothImages) {
    // The image is 4 x 2 with a white top-left pixel. Code 1 leaves that pixel at row 0, column 0.
    // Code 3 turns it half round to row 1, column 3. Code 6 swaps the sides, giving 2 x 4. Code 2
    // mirrors it to row 0, column 3.
    cv::Mat image = solid(4, 2, {0, 0, 0, 255});
    image.at<cv::Vec4b>(0, 0) = {255, 255, 255, 255};
    EXPECT_EQ(SBSFastView::applyOrientation(image, 1).at<cv::Vec4b>(0, 0)[0], 255);
    EXPECT_EQ(SBSFastView::applyOrientation(image, 3).at<cv::Vec4b>(1, 3)[0], 255);
    EXPECT_EQ(SBSFastView::applyOrientation(image, 6).size(), cv::Size(2, 4));
    EXPECT_EQ(SBSFastView::applyOrientation(image, 2).at<cv::Vec4b>(0, 3)[0], 255);
}

TEST_F(SBSFastViewTest, EscapeIsConsumedAndOtherKeysPassOn) {
    SBSFastView view(server);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &escape);
    // The view accepts Escape and leaves other keys unaccepted for others to handle.
    EXPECT_TRUE(escape.isAccepted());
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &other);
    EXPECT_FALSE(other.isAccepted());
}

TEST_F(SBSFastViewTest, TheViewsDisplayLinkRunsWhileTheViewLivesAndTicksRequestARedraw) {
    auto view = std::make_unique<SBSFastView>(server);
    ASSERT_NE(view->displayLink, nullptr);
    EXPECT_TRUE(view->displayLink->isRunning());
    view->resize(200, 100);
    view->setLeftCIImage(solid(10, 10, {0, 0, 255, 255}));
    view->setRightCIImage(solid(10, 10, {255, 0, 0, 255}));
    view->show();
    // Shows and paints the view once, so `before` already counts the pair drawn when it first
    // appeared.
    QCoreApplication::processEvents();
    const int before = view->composedFrames();
    view->setLeftCIImage(solid(10, 10, {0, 255, 0, 255}));
    advance(1.0 / 60 + 1e-9);  // one tick: the redraw is asked for on the main queue
    QCoreApplication::processEvents();
    EXPECT_EQ(view->composedFrames(), before + 1);

    // Released, the view leaves nothing ticking behind.
    view.reset();
    advance(1.0);
    QCoreApplication::processEvents();
}

TEST_F(SBSFastViewTest, TheMainWindowShowsTheViewAndHandsItBackWithoutDeletingIt) {
    auto host = std::make_unique<QtMainWindowHost>();
    auto view = SBSFastViewFactory(server).makeView();
    EXPECT_FALSE(view->hasSuperview());
    ASSERT_TRUE(host->addToMainView(view));
    EXPECT_TRUE(view->hasSuperview());
    host->makeKeyAndOrderFront();
    QCoreApplication::processEvents();
    EXPECT_EQ(static_cast<SBSFastView*>(view.get())->size(), host->view()->size());

    host->removeContentSubviews();
    EXPECT_FALSE(view->hasSuperview());
    // Back in the window, then the window goes first: the player still owns its view.
    ASSERT_TRUE(host->addToMainView(view));
    host.reset();
    EXPECT_FALSE(view->hasSuperview());
    view.reset();
}

TEST_F(SBSFastViewTest, WindowGeometryIsInTheScreenSpace) {
    QtMainWindowHost host;
    host.makeKeyAndOrderFront();
    QCoreApplication::processEvents();
    host.setFrameOrigin({100, 200});
    QCoreApplication::processEvents();
    const auto frame = host.windowFrame();
    EXPECT_EQ(frame.x, 100);
    EXPECT_EQ(frame.y, 200);
    EXPECT_GT(frame.width, 0);

    // A place on no screen is not taken: the window would be lost.
    host.setFrameOrigin({100000, 100000});
    QCoreApplication::processEvents();
    EXPECT_EQ(host.windowFrame(), frame);
}

}  // namespace
