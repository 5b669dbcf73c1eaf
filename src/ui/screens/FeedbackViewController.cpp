/*
 * Builds a feedback form with a text box, Cancel and Submit, shows it as a window-modal dialog
 * centred over its parent, and sends the typed text together with the session log as one JSON
 * POST. Submit is enabled only while the box holds text. Pressing it disables and retitles the
 * button, reads the log asynchronously, then sends the request. The reply can arrive after the
 * form is gone, so the callbacks reach the form only through a QPointer. On success the form is
 * dismissed and a thanks alert is queued; on failure the error is logged, Submit is restored if
 * the form is still open, and a warning alert is queued.
 */
#include "ui/screens/FeedbackViewController.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/Dialogs.h"
#include "services/Localization.h"
#include "services/QXLogger.h"
#include "services/QXNetwork.h"
#include "services/QXRequest.h"

FeedbackViewController::FeedbackViewController(std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)) {
    // The layout and every widget are parented to the form, so Qt deletes them with it.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Tell us what happened or what you would like to see:"), this));
    textField_ = new QPlainTextEdit(this);
    // Stretch factor 1 gives the text box all the spare height when the form grows.
    layout->addWidget(textField_, 1);
    auto* buttons = new QHBoxLayout;
    // The stretch pushes Cancel and Submit to the right edge.
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    submitButton_ = new QPushButton(QString::fromLatin1(kSubmitTitle), this);
    submitButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(submitButton_);
    layout->addLayout(buttons);
    connect(textField_, &QPlainTextEdit::textChanged, this, [this] { controlTextDidChange(); });
    connect(submitButton_, &QPushButton::clicked, this, [this] { submitButtonClicked(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
    // Runs after the connections are made. The box starts empty and no textChanged fires for that,
    // so Submit must be disabled here.
    viewDidLoad();
}

QPointer<FeedbackViewController> FeedbackViewController::present(std::shared_ptr<Dialogs> dialogs, QWidget* parent) {
    auto* form = new FeedbackViewController(std::move(dialogs), parent);
    // A dialog, not a plain window: only dialogs are made transient for
    // their parent, which keeps the form above it and lets window managers
    // place it there.
    form->setWindowFlags(Qt::Dialog);
    form->setWindowModality(Qt::WindowModal);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->resize(kPreferredWidth, kPreferredHeight);
    if (parent) {
        QWidget* over = parent->window();
        // Centres a form-sized rectangle on the parent window's frame, then clamps it into the
        // screen's available area. right() is left + width - 1, hence the + 1. Example: an area
        // 0..1919 wide and a form 800 wide give a maximum left of 1920 - 800 = 1120, so a centred
        // left of 1300 becomes 1120 and one of -50 becomes 0.
        QRect frame(QPoint(0, 0), form->size());
        frame.moveCenter(over->frameGeometry().center());
        if (QScreen* screen = over->screen()) {
            const QRect area = screen->availableGeometry();
            frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
            frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
        }
        form->move(frame.topLeft());
    }
    form->show();
    // The returned QPointer turns null once WA_DeleteOnClose has deleted the form.
    return form;
}

void FeedbackViewController::viewDidLoad() {
    setWindowTitle(QStringLiteral("Send Feedback"));
    // Stays disabled until controlTextDidChange sees text.
    submitButton_->setEnabled(false);
}

void FeedbackViewController::controlTextDidChange() {
    // A single space counts as text: what the user typed is sent as typed.
    submitButton_->setEnabled(!textField_->toPlainText().isEmpty());
}

void FeedbackViewController::submitButtonClicked() { submitFeedback(); }

void FeedbackViewController::cancelButtonClicked() { dismiss(); }

void FeedbackViewController::dismiss() {
    // The flag is set before close(), so a reply that arrives while the form still exists can tell
    // it was cancelled. With WA_DeleteOnClose, closing also leads to deletion.
    dismissed_ = true;
    close();
}

void FeedbackViewController::sendFailed() {
    // Restores the title, then re-enables Submit only if the box still holds text.
    submitButton_->setText(QString::fromLatin1(kSubmitTitle));
    controlTextDidChange();
}

void FeedbackViewController::submitFeedback() {
    // Disabling the button stops a second submit while this one is pending.
    submitButton_->setEnabled(false);
    submitButton_->setText(QString::fromLatin1(kSubmittingTitle));
    // The text is copied now, so the request no longer depends on the form.
    const std::string issues = textField_->toPlainText().toStdString();
    QPointer<FeedbackViewController> weak(this);
    // dialogs is captured as its own shared_ptr, so both alerts can still be shown after the form
    // has been deleted.
    QXLogger::readLogContent([weak, issues, dialogs = dialogs_](std::string log) {
        const rt::Value::Dictionary parameters{
            {"email", std::string(kSupportEmail)}, {"issues", issues}, {"data", std::move(log)}};
        // The request goes to the cloud domain at kPath as JSON, with kTimeout as its timeout.
        const QXRequest request(domainType::cloud, kPath, HTTPMethod::post, parameters,
                                ParamEncodingType::jsonEncoding, false, kTimeout);
        QXNetwork::request(request, [weak, dialogs](QXResponse response) {
            // An error status is no delivery, whatever its body.
            const auto reason = QXNetwork::failureReason(response);
            // No failure reason means the feedback was delivered.
            if (!reason) {
                // Dismisses before the thanks alert is queued; a form already deleted is skipped.
                if (weak) weak->dismiss();
                // After the dismissal has finished.
                rt::Runtime::current().main().async([dialogs] {
                    dialogs->runModal(Alert{kSuccessText, "", AlertStyle::informational, {"OK"}});
                });
                return;
            }
            const QXError* error = response.result.error();
            // Logs the error's own description when the result carries one, otherwise the failure
            // reason.
            QXLogger::log(OSLogType::Error, "Fail to send feedback, error: " +
                                                (error ? error->errorDescription().value_or("") : *reason));
            // A form the user cancelled meanwhile holds no text to send again.
            const bool formKept = weak && !weak->isDismissed();
            if (formKept) weak->sendFailed();
            std::string informative = *reason;
            if (formKept)
                informative += "\n\n" + localizedString("Your text is still in the form: you can send it again.");
            // The warning is queued on the main loop, like the thanks alert.
            rt::Runtime::current().main().async([informative = std::move(informative), dialogs] {
                dialogs->runModal(Alert{kFailureText, informative, AlertStyle::warning, {"OK"}});
            });
        });
    });
}
