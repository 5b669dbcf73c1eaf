#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "ui/screens/QtDialogs.h"

namespace {

// Once the alert runs, reads what it shows and presses the named button.
struct Press {
    std::string button;
    QString text, informativeText;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;

    void arm() {
        QTimer::singleShot(0, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            text = box->text();
            informativeText = box->informativeText();
            icon = box->icon();
            for (auto* b : box->buttons()) {
                buttons << b->text();
                if (b->text().toStdString() == button) b->click();
            }
        });
    }
};

TEST(QtDialogsTest, ShowsTheAlertAndAnswersTheButtonPressed) {
    QtDialogs dialogs;
    const Alert alert{"Enable 3D Mode Failed", "Press and hold the Mode button.", AlertStyle::informational, {"FAQ", "OK"}};
    for (auto [button, index] : {std::pair{"FAQ", 0u}, std::pair{"OK", 1u}}) {
        Press press{button};
        press.arm();
        EXPECT_EQ(dialogs.runModal(alert), std::optional<std::size_t>(index));
        EXPECT_EQ(press.text.toStdString(), "Enable 3D Mode Failed");
        EXPECT_EQ(press.informativeText.toStdString(), "Press and hold the Mode button.");
        EXPECT_EQ(press.icon, QMessageBox::Information);
        EXPECT_EQ(press.buttons.size(), 2);
    }
}

}  // namespace
