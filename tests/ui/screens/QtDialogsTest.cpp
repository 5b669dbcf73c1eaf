/*
 * Tests QtDialogs against real QMessageBox windows. Press arms a zero-delay timer that fires
 * inside the modal box's event loop. It records the box's text, informative text, icon and button
 * titles, then clicks the named button, so runModal returns that button's index. The link test
 * checks that on the offscreen platform openURL shows a warning, copies the address and logs an
 * error.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include "services/ServicesFixture.h"
#include "ui/screens/QtDialogs.h"

namespace {

// Once the alert runs, reads what it shows and presses the named button.
struct Press {
    std::string button;
    QString text, informativeText;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool shown = false;

    void arm() {
        // A zero-delay timer runs once the modal loop starts processing events, when the box is
        // the active modal widget.
        QTimer::singleShot(0, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            shown = true;
            text = box->text();
            informativeText = box->informativeText();
            icon = box->icon();
            for (auto* b : box->buttons()) {
                buttons << b->text();
                // The loop goes on after the click, so buttons after the pressed one are still
                // recorded.
                if (b->text().toStdString() == button) b->click();
            }
        });
    }
};

TEST(QtDialogsTest, ShowsTheAlertAndAnswersTheButtonPressed) {
    QtDialogs dialogs;
    const Alert alert{"Enable 3D Mode Failed", "Press and hold the Mode button.", AlertStyle::informational, {"FAQ", "OK"}};
    // The expected answer is the pressed button's index in the alert's button list: FAQ is 0, OK
    // is 1.
    for (auto [button, index] : {std::pair{"FAQ", 0u}, std::pair{"OK", 1u}}) {
        // A new Press each round starts with an empty button list, so the count of two holds per
        // box.
        Press press{button};
        press.arm();
        EXPECT_EQ(dialogs.runModal(alert), std::optional<std::size_t>(index));
        EXPECT_EQ(press.text.toStdString(), "Enable 3D Mode Failed");
        EXPECT_EQ(press.informativeText.toStdString(), "Press and hold the Mode button.");
        EXPECT_EQ(press.icon, QMessageBox::Information);
        EXPECT_EQ(press.buttons.size(), 2);
    }
}

// A link no browser takes (the offscreen platform has none) is said in a
// warning with its address, which the first button copies; the log has it.
class QtDialogsLinkTest : public testsupport::ServicesTest {};

TEST_F(QtDialogsLinkTest, ALinkNoBrowserOpensIsSaidWithItsAddressToCopy) {
    if (QGuiApplication::platformName() != "offscreen") GTEST_SKIP() << "a real desktop may open a browser";
    const std::string url = "https://www.quorix.com/xr_glasses/Stereovane_mac#watchstreamingservicesinstereovane";
    // Cleared first, so the address found afterwards can only come from the dialog's Copy Address
    // button.
    QGuiApplication::clipboard()->clear();
    QtDialogs dialogs;
    Press press{"Copy Address"};
    press.arm();
    dialogs.openURL(url);
    // Runs what the warning's closing queued before the checks.
    QCoreApplication::processEvents();
    ASSERT_TRUE(press.shown) << "nothing told the user";
    EXPECT_EQ(press.text.toStdString(), "The link could not be opened.");
    EXPECT_NE(press.informativeText.toStdString().find(url), std::string::npos);
    EXPECT_EQ(press.icon, QMessageBox::Warning);
    EXPECT_EQ(press.buttons, (QStringList{"Copy Address", "OK"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);
    bool logged = false;
    for (const auto& [type, line] : systemLog->entries())
        logged |= type == platform::LogType::Error && line == "openURL: no browser opened " + url;
    EXPECT_TRUE(logged);
}

}  // namespace
