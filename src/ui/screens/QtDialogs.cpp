#include "ui/screens/QtDialogs.h"

#include <vector>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "services/QXLogger.h"

namespace {

QMessageBox::Icon icon(AlertStyle style) {
    switch (style) {
        case AlertStyle::warning: return QMessageBox::Warning;
        case AlertStyle::critical: return QMessageBox::Critical;
        case AlertStyle::informational: return QMessageBox::Information;
    }
    return QMessageBox::Information;
}

}  // namespace

std::optional<std::size_t> QtDialogs::runModal(const Alert& alert) {
    if (!QApplication::instance()) return std::nullopt;
    QMessageBox box;
    box.setIcon(icon(alert.style));
    box.setWindowTitle(QStringLiteral("Stereovane"));
    box.setText(QString::fromStdString(alert.messageText));
    if (!alert.informativeText.empty()) box.setInformativeText(QString::fromStdString(alert.informativeText));
    // An alert without buttons has the one "OK" button, as the system's do.
    const std::vector<std::string> titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    std::vector<QPushButton*> buttons;
    for (const auto& title : titles) buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    box.setDefaultButton(buttons.front());
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return i;
    return std::nullopt;
}

void QtDialogs::openURL(const std::string& url) {
    if (!QDesktopServices::openUrl(QUrl(QString::fromStdString(url))))
        QXLogger::log(OSLogType::Error, "openURL: no browser opened " + url);
}
