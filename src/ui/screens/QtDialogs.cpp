/*
 * Shows alerts as Qt message boxes and opens links in the desktop browser, falling back to an
 * alert that offers to copy the address.
 */
#include "ui/screens/QtDialogs.h"

#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "services/Localization.h"
#include "services/QXLogger.h"

namespace {

// Maps the alert style to a box icon; a value outside the three styles gets the information icon.
QMessageBox::Icon icon(AlertStyle style) {
    switch (style) {
        case AlertStyle::warning: return QMessageBox::Warning;
        case AlertStyle::critical: return QMessageBox::Critical;
        case AlertStyle::informational: return QMessageBox::Information;
    }
    return QMessageBox::Information;
}

}  // namespace

// Returns the index of the clicked button in the alert's order; for example, {"Copy Address",
// "OK"} with OK clicked gives 1. It returns nullopt when there is no application instance or when
// the box closes with no button clicked.
std::optional<std::size_t> QtDialogs::runModal(const Alert& alert) {
    if (!QApplication::instance()) return std::nullopt;
    QMessageBox box;
    box.setIcon(icon(alert.style));
    box.setWindowTitle(QStringLiteral("Stereovane"));
    box.setText(QString::fromStdString(alert.messageText));
    if (!alert.informativeText.empty()) box.setInformativeText(QString::fromStdString(alert.informativeText));
    // What an alert says can be copied: an address, a reason to look up.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An alert without buttons has the one "OK" button, as the system's do.
    const std::vector<std::string> titles = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
    std::vector<QPushButton*> buttons;
    // Every button takes the accept role, so the box closes on any of them and only the index
    // tells them apart; titles is never empty, so the first button can be made the default.
    for (const auto& title : titles) buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
    box.setDefaultButton(buttons.front());
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return i;
    return std::nullopt;
}

void QtDialogs::openURL(const std::string& url) {
    if (QDesktopServices::openUrl(QUrl(QString::fromStdString(url)))) return;
    QXLogger::log(OSLogType::Error, "openURL: no browser opened " + url);
    // Without a browser the user still gets the page: by its address.
    const auto chosen = runModal(Alert{localizedString("The link could not be opened."),
                                       localizedString("No web browser could open it. Copy the address into a browser:") +
                                           "\n\n" + url,
                                       AlertStyle::warning,
                                       {localizedString("Copy Address"), localizedString("OK")}});
    // Only "Copy Address" copies the address; OK or a dismissed alert leaves the clipboard alone.
    if (chosen == std::size_t{0}) QGuiApplication::clipboard()->setText(QString::fromStdString(url));
}
