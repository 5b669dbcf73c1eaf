#include "ui/screens/FeedbackViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Platform.h"
#include "runtime/Runtime.h"
#include "services/Dialogs.h"
#include "services/QXLogger.h"
#include "services/QXNetwork.h"
#include "services/QXRequest.h"

FeedbackViewController::FeedbackViewController(std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Tell us what happened or what you would like to see:"), this));
    textField_ = new QPlainTextEdit(this);
    layout->addWidget(textField_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    submitButton_ = new QPushButton(QStringLiteral("Submit"), this);
    submitButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(submitButton_);
    layout->addLayout(buttons);
    connect(textField_, &QPlainTextEdit::textChanged, this, [this] { controlTextDidChange(); });
    connect(submitButton_, &QPushButton::clicked, this, [this] { submitButtonClicked(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
    viewDidLoad();
}

QPointer<FeedbackViewController> FeedbackViewController::present(std::shared_ptr<Dialogs> dialogs, QWidget* parent) {
    auto* form = new FeedbackViewController(std::move(dialogs), parent);
    form->setWindowFlag(Qt::Window);
    form->setWindowModality(Qt::WindowModal);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->resize(kPreferredWidth, kPreferredHeight);
    form->show();
    return form;
}

void FeedbackViewController::viewDidLoad() {
    setWindowTitle(QStringLiteral("Send Feedback"));
    submitButton_->setEnabled(false);
}

void FeedbackViewController::controlTextDidChange() {
    // A single space counts as text: what the user typed is sent as typed.
    submitButton_->setEnabled(!textField_->toPlainText().isEmpty());
}

void FeedbackViewController::submitButtonClicked() { submitFeedback(); }

void FeedbackViewController::cancelButtonClicked() { dismiss(); }

void FeedbackViewController::dismiss() {
    dismissed_ = true;
    close();
}

void FeedbackViewController::submitFeedback() {
    submitButton_->setEnabled(false);
    submitButton_->setText(QStringLiteral("Submitting..."));
    const std::string issues = textField_->toPlainText().toStdString();
    QPointer<FeedbackViewController> weak(this);
    QXLogger::readLogContent([weak, issues, dialogs = dialogs_](std::string log) {
        const rt::Value::Dictionary parameters{
            {"email", std::string(kSupportEmail)}, {"issues", issues}, {"data", std::move(log)}};
        const QXRequest request(domainType::cloud, kPath, HTTPMethod::post, parameters,
                                ParamEncodingType::jsonEncoding, false, kTimeout);
        QXNetwork::request(request, [weak, dialogs](QXResponse response) {
            if (weak) weak->dismiss();
            std::string text = kSuccessText;
            if (const QXError* error = response.result.error()) {
                QXLogger::log(OSLogType::Error,
                              "Fail to send feedback, error: " + error->errorDescription().value_or(""));
                text = kFailureText;
            }
            // After the dismissal has finished.
            rt::Runtime::current().main().async([text, dialogs] {
                dialogs->runModal(Alert{text, "", AlertStyle::informational, {"OK"}});
            });
        });
    });
}
