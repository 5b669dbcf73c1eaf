// Toasts over a 1000 x 600 host on the offscreen platform, timed on the
// virtual clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QImage>

#include "support/TestWorld.h"
#include "ui/menu/Animation.h"
#include "ui/menu/QtMainWindowToast.h"
#include "ui/menu/Toast.h"

namespace {

using namespace ui;

// The fade length in seconds that the tests step the virtual clock by. After one fade a toast is
// expected at full opacity, and after a fade out it is expected to be gone.
constexpr double kFade = 0.2;

class ToastTest : public testsupport::WorldTest {
protected:
    // The host is 1000 x 600. The checks below expect a message label capped at 800 x 480, which
    // is 0.8 of each side.
    ToastTest() {
        host = std::make_unique<QWidget>();
        host->resize(1000, 600);
    }
    // Flushes the deferred deletes posted while the host was torn down, so that no widget
    // scheduled with deleteLater lives on into the next test.
    ~ToastTest() override {
        host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::unique_ptr<QWidget> build(std::optional<QString> message, std::optional<QString> title = std::nullopt,
                                   std::optional<QImage> image = std::nullopt) {
        // Expects a widget rather than a ToastError. If an error comes back, std::get throws
        // bad_variant_access and the test fails.
        auto built = buildToastView(host.get(), message, title, image, ToastStyle());
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<QWidget>>(built));
        return std::move(std::get<std::unique_ptr<QWidget>>(built));
    }
    // The box's parts: title and message labels and the image, in the order added.
    static std::vector<QWidget*> parts(QWidget* box) {
        std::vector<QWidget*> out;
        // Direct children only, so widgets nested inside a label are not counted among the parts.
        for (auto* child : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) out.push_back(child);
        return out;
    }

    std::unique_ptr<QWidget> host;
};

TEST_F(ToastTest, AMessageIsFittedWithinTheHostsShareAndPaddedByTen) {
    // Two hundred copies of a 33-character sentence give 6600 characters, far more than fit in 800
    // x 480.
    const QString longText = QString("A long message that has to wrap. ").repeated(200);
    for (const QString& text : {QString("Saved"), longText}) {
        auto box = build(text);
        auto message = parts(box.get()).at(0)->geometry();
        EXPECT_EQ(message.topLeft(), QPoint(10, 10)) << text.size();
        EXPECT_LE(message.width(), 800);
        EXPECT_LE(message.height(), 480);
        EXPECT_GT(message.width(), 0);
        // The box adds 10 of padding on each side of the label, so each side grows by 20.
        EXPECT_EQ(box->width(), message.width() + 20);
        EXPECT_EQ(box->height(), message.height() + 20);
    }
    // The long text hits the height cap exactly, so its label is 480 high.
    EXPECT_EQ(parts(build(longText).get()).at(0)->height(), 480) << "a message too high is cut to the limit";
}

TEST_F(ToastTest, TitleStandsAboveTheMessageAndImagesShowAtEightyBesideThem) {
    auto titleOnly = build(std::nullopt, QString("Title"));
    const QRect title = parts(titleOnly.get()).at(0)->geometry();
    EXPECT_EQ(title.topLeft(), QPoint(10, 10));
    EXPECT_EQ(titleOnly->height(), title.height() + 20);

    auto both = build(QString("Message text"), QString("Title"));
    const QRect t = parts(both.get()).at(0)->geometry();
    const QRect m = parts(both.get()).at(1)->geometry();
    // QRect's bottom is its last row, so +1 gives the first row below the title and +10 is the gap
    // between the two labels.
    EXPECT_EQ(m.top(), t.bottom() + 1 + 10);
    EXPECT_EQ(m.width(), t.width()) << "both labels take the longer width";
    EXPECT_EQ(both->height(), m.bottom() + 1 + 10);

    for (QSize size : {QSize(8, 8), QSize(400, 300)}) {
        QImage picture(size, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        auto boxed = build(QString("Hi"), QString("T"), picture);
        auto pieces = parts(boxed.get());
        ASSERT_EQ(pieces.size(), 3u);
        // The image is shown at 80 x 80 whatever its source size, whether a tiny 8 x 8 or a larger
        // 400 x 300.
        EXPECT_EQ(pieces[2]->geometry(), QRect(10, 10, 80, 80));
        // 10 padding + 80 image + 10 gap puts the text at x 100. Likewise 10 + 80 + 10 sets the
        // least box height at 100.
        EXPECT_EQ(pieces[0]->x(), 100) << "text starts after the image";
        EXPECT_GE(boxed->height(), 100);
    }
    QImage picture(5, 5, QImage::Format_ARGB32);
    auto imageOnly = build(std::nullopt, std::nullopt, picture);
    // The width keeps room for a text after the image: max(80 + 20, 100 + 0 + 10).
    EXPECT_EQ(imageOnly->size(), QSize(110, 100));
}

TEST_F(ToastTest, NothingToShowIsReportedAndNothingIsShown) {
    // With message, title and image all absent, the builder reports an error instead of a widget.
    EXPECT_TRUE(std::holds_alternative<ToastError>(buildToastView(host.get(), std::nullopt, std::nullopt, std::nullopt,
                                                                  ToastStyle())));
    testing::internal::CaptureStdout();
    makeToast(host.get(), std::nullopt, 1.0, ToastPosition::center, std::nullopt, std::nullopt, ToastStyle());
    makeToastAtPoint(host.get(), std::nullopt, 1.0, QPointF(5, 5), std::nullopt, std::nullopt, ToastStyle());
    // The two entry points print different wording for the same failure. Neither shows a toast.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: message, title, and image are all nil\nError: message, title, and image cannot all be nil\n");
    EXPECT_FALSE(hasActiveToasts(host.get()));

    // An empty text is a text.
    makeToast(host.get(), QString(""), 1.0, ToastPosition::center, std::nullopt, std::nullopt, ToastStyle());
    // An empty string still counts as a message, so a toast is shown.
    EXPECT_TRUE(hasActiveToasts(host.get()));
}

TEST_F(ToastTest, AShadowedToastKeepsItsShadowWhileItFades) {
    ToastStyle style;
    style.displayShadow = true;
    // Shadow opacity 0.5 gives the drop shadow an alpha of about 0.5 and an offset of 4 by 4.
    style.setShadowOpacity(0.5f);
    auto built = buildToastView(host.get(), QString("Shadow"), std::nullopt, std::nullopt, style);
    auto box = std::move(std::get<std::unique_ptr<QWidget>>(built));
    auto* shadow = dynamic_cast<QGraphicsDropShadowEffect*>(box->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->offset(), QPointF(4, 4));
    EXPECT_NEAR(shadow->color().alphaF(), 0.5, 0.01);
    QWidget* raw = box.get();
    presentToast(host.get(), std::move(box), 1.0, ToastPosition::center);
    // A presented toast starts transparent and reaches full opacity after one fade. The check
    // after that proves the fade leaves the shadow effect installed.
    EXPECT_DOUBLE_EQ(alphaValue(raw), 0.0);
    advance(kFade);
    EXPECT_DOUBLE_EQ(alphaValue(raw), 1.0);
    EXPECT_EQ(raw->graphicsEffect(), shadow);
}

TEST_F(ToastTest, StyleValuesAreClamped) {
    ToastStyle style;
    // Percentages and the shadow opacity are clamped into 0 to 1, so 1.5 becomes 1 and the
    // negative values become 0.
    style.setMaxWidthPercentage(1.5);
    style.setMaxHeightPercentage(-0.5);
    style.setShadowOpacity(-1);
    EXPECT_EQ(style.maxWidthPercentage(), 1.0);
    EXPECT_EQ(style.maxHeightPercentage(), 0.0);
    EXPECT_EQ(style.shadowOpacity(), 0.0f);
    style.setShadowOpacity(0.5f);
    EXPECT_EQ(style.shadowOpacity(), 0.5f);
}

TEST_F(ToastTest, EachPositionPlacesTheBoxInsideTheHost) {
    struct Case {
        ToastPosition position;
        int top;  // of a box 40 high
    } cases[] = {{ToastPosition::top, 10}, {ToastPosition::center, 280}, {ToastPosition::bottom, 550}};
    for (const auto& c : cases) {
        const QPointF point = pointForPosition(host.get(), c.position, 40);
        EXPECT_EQ(point.x(), 500);
        EXPECT_EQ(point.y() - 20, c.top) << int(c.position);
    }
    // The position chosen for a shown toast centres it on that point.
    makeToast(host.get(), QString("Top"), 1.0, ToastPosition::top, std::nullopt, std::nullopt, ToastStyle());
    QWidget* shown = activeToasts(host.get()).at(0);
    // A shown top toast is centred on the returned point, so its top edge sits at 10 and its
    // centre sits at x 500.
    EXPECT_EQ(shown->y(), 10);
    EXPECT_NEAR(shown->x() + shown->width() / 2.0, 500, 0.5);
}

TEST_F(ToastTest, TheDurationCountsFromTheEndOfTheFadeInAndCompletionsReceiveFalse) {
    std::vector<bool> completions;
    makeToast(host.get(), QString("Hello"), 1.0, ToastPosition::bottom, std::nullopt, std::nullopt, ToastStyle(),
              [&](bool tapped) { completions.push_back(tapped); });
    QWidget* toast = activeToasts(host.get()).at(0);
    EXPECT_EQ(toast->parentWidget(), host.get());
    EXPECT_DOUBLE_EQ(alphaValue(toast), 0.0);
    // The timeline runs like this: alpha is 0 at show and 1 after the 0.2 s fade in. It stays at 1
    // for the whole 1 s duration, is partly faded 0.1 s into the fade out, and is gone with its
    // completion run after the second 0.1 s.
    advance(kFade);
    EXPECT_DOUBLE_EQ(alphaValue(toast), 1.0);
    advance(1.0 - 1e-3);
    EXPECT_DOUBLE_EQ(alphaValue(toast), 1.0) << "still within its second";
    advance(1e-3 + kFade / 2);
    EXPECT_LT(alphaValue(toast), 1.0);
    EXPECT_TRUE(completions.empty());
    advance(kFade / 2);
    EXPECT_EQ(completions, std::vector<bool>{false});
    EXPECT_FALSE(hasActiveToasts(host.get()));
}

TEST_F(ToastTest, WithTheQueueOnASecondToastWaitsForTheFirstToFadeOut) {
    // The manager is shared by all tests, so each test that depends on queueing sets this flag
    // itself.
    ToastManager::shared().isQueueEnabled = true;
    std::vector<std::string> done;
    makeToast(host.get(), QString("first"), 1.0, ToastPosition::center, std::nullopt, std::nullopt, ToastStyle(),
              [&](bool) { done.push_back("first"); });
    makeToast(host.get(), QString("second"), 1.0, ToastPosition::top, std::nullopt, std::nullopt, ToastStyle(),
              [&](bool) { done.push_back("second"); });
    // With the queue on, the second toast is held back hidden while the first is shown.
    EXPECT_EQ(activeToasts(host.get()).size(), 1u);
    ASSERT_EQ(queuedToasts(host.get()).size(), 1u);
    QWidget* second = queuedToasts(host.get()).at(0);
    EXPECT_FALSE(second->isVisible());
    // One full cycle is fade in + duration + fade out = 0.2 + 1.0 + 0.2 = 1.4 s.
    advance(kFade + 1.0 + kFade);
    EXPECT_EQ(done, std::vector<std::string>{"first"});
    ASSERT_EQ(activeToasts(host.get()), std::vector<QWidget*>{second});
    // The second toast was queued with the top position, and y 10 is that position's top edge.
    EXPECT_EQ(second->y(), 10) << "shown at the point it was queued with";
    advance(kFade + 1.0 + kFade);
    EXPECT_EQ(done, (std::vector<std::string>{"first", "second"}));

    // With the queue off, toasts overlap.
    ToastManager::shared().isQueueEnabled = false;
    for (int i = 0; i < 3; ++i)
        makeToast(host.get(), QString("m"), 1.0, ToastPosition::center, std::nullopt, std::nullopt, ToastStyle());
    EXPECT_EQ(activeToasts(host.get()).size(), 3u);
}

TEST_F(ToastTest, HidingClearsTheQueueOnRequestAndIgnoresOtherViews) {
    ToastManager::shared().isQueueEnabled = true;
    for (int i = 0; i < 3; ++i)
        makeToast(host.get(), QString("m%1").arg(i), 5.0, ToastPosition::center, std::nullopt, std::nullopt, ToastStyle());
    QWidget stranger;
    // A widget that is not one of this host's toasts is ignored, so the shown toast stays.
    hideToast(host.get(), &stranger);
    EXPECT_EQ(activeToasts(host.get()).size(), 1u);
    // Passing true also drops the queued toasts. The shown one fades out within the two fades the
    // test advances by.
    hideActiveToasts(host.get(), true);
    EXPECT_TRUE(queuedToasts(host.get()).empty());
    advance(kFade * 2);
    EXPECT_FALSE(hasActiveToasts(host.get()));

    int completions = 0;
    for (const char* text : {"a", "b", "c"})
        makeToast(host.get(), QString(text), 5.0, ToastPosition::center, std::nullopt, std::nullopt, ToastStyle(),
                  [&](bool) { ++completions; });
    // With the queue still on, one of the three toasts is shown and two are queued.
    hideFirstToast(host.get());
    advance(kFade / 2);
    // A second hide during the fade out must not run the completion twice or end a second toast.
    hideFirstToast(host.get());  // again, while it fades out
    advance(kFade * 2);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(activeToasts(host.get()).size(), 1u) << "one queued toast took its place";
    EXPECT_EQ(queuedToasts(host.get()).size(), 1u);
}

TEST_F(ToastTest, AHostDestroyedWithToastsShownOrQueuedIsNotTouchedAfterwards) {
    ToastManager::shared().isQueueEnabled = true;
    int completions = 0;
    makeToast(host.get(), QString("a"), 1.0, ToastPosition::center, std::nullopt, std::nullopt, ToastStyle(),
              [&](bool) { ++completions; });
    makeToast(host.get(), QString("b"), 1.0, ToastPosition::center, std::nullopt, std::nullopt, ToastStyle(),
              [&](bool) { ++completions; });
    advance(0.5);
    // The host goes while the first toast is shown and the second is queued. After that, no timer
    // or queued step may run a completion or reach the destroyed widgets.
    host.reset();
    advance(5.0);
    drain();
    EXPECT_EQ(completions, 0);
}

TEST_F(ToastTest, TheMainWindowAdapterShowsTheSharedSettings) {
    auto content = std::make_unique<QWidget>();
    content->resize(400, 300);
    QtMainWindowToast adapter(content.get());
    EXPECT_TRUE(adapter.hasContentView());
    // The shared settings place the toast at the bottom and keep it for 3 s, as the timing check
    // below shows.
    adapter.showWithSharedSettings("Screen recording has started, click the menu bar to end recording");
    auto shown = activeToasts(content.get());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->y() + shown[0]->height(), 300 - 10) << "the shared position is the bottom";
    advance(kFade + 3.0 + kFade);
    EXPECT_FALSE(hasActiveToasts(content.get()));
    // With no message, no toast is shown.
    adapter.makeToast(std::nullopt, 1.0, ToastPosition::center);
    EXPECT_FALSE(hasActiveToasts(content.get()));
    content.reset();
    EXPECT_FALSE(adapter.hasContentView());
    // The adapter must still accept a call after its content view has been destroyed.
    adapter.makeToast(std::string("gone"), 1.0, ToastPosition::center);
}

}  // namespace
