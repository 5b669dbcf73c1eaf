#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

class Dialogs;

class QPlainTextEdit;
class QPushButton;

// The "Send Feedback" form: a free text that goes, with the tail of the
// session log, to the maker's service; the user is then thanked or told of
// the failure, with the dialogs given. A form sends once; the shell makes a
// new one each time.
class FeedbackViewController final : public QWidget {
public:
    static constexpr const char* kPath = "/api/v1/system/iosfeedback";
    static constexpr double kTimeout = 10.0;
    // The product's support mailbox, sent as "email".
    static constexpr const char* kSupportEmail = "support@quorix.com";
    static constexpr int kPreferredWidth = 800;
    static constexpr int kPreferredHeight = 400;

    static constexpr const char* kSuccessText = "Thanks! Your feedback helps make Quorix better.";
    static constexpr const char* kFailureText = "Failed Sending Feedback. An error occurred when sending feedback.";

    explicit FeedbackViewController(std::shared_ptr<Dialogs> dialogs, QWidget* parent = nullptr);

    // Shows a new form as a modal window over the parent's window, 800 x 400;
    // it deletes itself when dismissed.
    static QPointer<FeedbackViewController> present(std::shared_ptr<Dialogs> dialogs, QWidget* parent);

    void controlTextDidChange();
    void submitButtonClicked();
    void cancelButtonClicked();
    void submitFeedback();

    QPlainTextEdit* textField() const { return textField_; }
    QPushButton* submitButton() const { return submitButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    bool isDismissed() const { return dismissed_; }

private:
    void viewDidLoad();
    void dismiss();

    QPointer<QPlainTextEdit> textField_;
    QPointer<QPushButton> submitButton_;
    QPointer<QPushButton> cancelButton_;
    bool dismissed_ = false;
    std::shared_ptr<Dialogs> dialogs_;
};
