#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

class Dialogs;

class QPlainTextEdit;
class QPushButton;

// The "Send Feedback" form: a free text that goes, with the tail of the
// session log, to the maker's service. A send that arrives closes the form
// and thanks the user; a failed one leaves the form open with its text, to
// be sent again, and says why in a warning. Alerts go through the dialogs
// given; the shell makes a new form each time.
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
    static constexpr const char* kSubmitTitle = "Submit";
    static constexpr const char* kSubmittingTitle = "Submitting...";

    explicit FeedbackViewController(std::shared_ptr<Dialogs> dialogs, QWidget* parent = nullptr);

    // Shows a new form, 800 x 400, as a dialog of the parent's window: modal
    // to it, transient for it and centred over it (kept on its screen). It
    // deletes itself when dismissed.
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
    // The answer did not arrive: the form is ready to send its text again.
    void sendFailed();

    QPointer<QPlainTextEdit> textField_;
    QPointer<QPushButton> submitButton_;
    QPointer<QPushButton> cancelButton_;
    bool dismissed_ = false;
    std::shared_ptr<Dialogs> dialogs_;
};
