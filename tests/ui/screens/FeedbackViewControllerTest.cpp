/*
 * Drives the feedback form through a network fixture with a local server and a dialogs object that
 * records alerts and opened addresses. Typing replaces the text field and clicking submit posts to
 * kPath. Each test then waits until an alert is recorded before checking the request, the form's
 * state and the alert. The fixture builds a fresh form for every test and deletes it through a
 * QPointer at the end. The help links and the form's presentation as a window-modal dialog are
 * checked without the network fixture.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWindow>

#include "services/NetworkFixture.h"
#include "ui/screens/FAQUtil.h"
#include "ui/screens/FeedbackViewController.h"

namespace {

using platform::LogType;

class FeedbackTest : public testsupport::NetworkTest {
protected:
    FeedbackTest() { form = new FeedbackViewController(platform::use<Dialogs>()); }
    // form.data() is null once a test has deleted the form, and deleting a null pointer does
    // nothing, so the destructor works either way.
    ~FeedbackTest() override { delete form.data(); }

    // Writes text as the whole log file. ASSERT_TRUE inside a void helper only returns from the
    // helper, so a missing log directory fails the test but the caller carries on.
    void writeLog(const std::string& text) {
        auto folder = QXLogger::logDirectoryURL();
        ASSERT_TRUE(folder);
        std::ofstream(*folder / QXLogger::kLogFileName) << text;
    }
    // Replaces the whole text, so type("") empties the field rather than adding nothing.
    void type(const std::string& text) { form->textField()->setPlainText(QString::fromStdString(text)); }
    // Returns what waitFor returns for the condition that at least one alert has been recorded;
    // the tests make a false result fatal.
    bool answered() { return waitFor([&] { return !dialogs->alerts.empty(); }); }

    // QPointer reads null once the form is destroyed, which lets the tests and the destructor tell
    // whether it still exists.
    QPointer<FeedbackViewController> form;
};

TEST_F(FeedbackTest, SubmitIsEnabledExactlyWhileThereIsText) {
    EXPECT_EQ(form->windowTitle().toStdString(), "Send Feedback");
    EXPECT_FALSE(form->submitButton()->isEnabled());
    // A single space already counts as text: the button follows whether the field is empty, not
    // its trimmed content.
    type(" ");
    EXPECT_TRUE(form->submitButton()->isEnabled());
    type("");
    EXPECT_FALSE(form->submitButton()->isEnabled());
}

TEST_F(FeedbackTest, SendsTheTextAsTypedWithTheLogTailAndThanks) {
    writeLog("[QXLogLevel Info, 2026-12-12 10:00:00] started\n");
    // A reply with errno 0 and a success status is the answer the form treats as sent.
    server.serveJSON("POST", FeedbackViewController::kPath, R"({"errno":0,"errmsg":"ok"})");
    // The leading and trailing spaces and the newline must reach the request body unchanged.
    type("  the picture flickers \n");
    form->submitButton()->click();
    // While the request is out, the button is disabled and retitled, so a second click cannot send
    // again.
    EXPECT_FALSE(form->submitButton()->isEnabled());
    EXPECT_EQ(form->submitButton()->text().toStdString(), "Submitting...");

    ASSERT_TRUE(answered());
    const auto requests = server.requestsTo(FeedbackViewController::kPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The body has exactly three fields: the support address, the text as typed, and the log
    // file's content as written by writeLog.
    EXPECT_EQ(rt::Value::fromJSON(requests[0].body),
              rt::Value(rt::Value::Dictionary{{"email", FeedbackViewController::kSupportEmail},
                                              {"issues", "  the picture flickers \n"},
                                              {"data", "[QXLogLevel Info, 2026-12-12 10:00:00] started\n"}}));
    // Only the presence of the header is checked, not its value.
    EXPECT_TRUE(requests[0].header("Authorization"));
    EXPECT_TRUE(form->isDismissed());
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].messageText, "Thanks! Your feedback helps make Quorix better.");
    EXPECT_EQ(dialogs->alerts[0].style, AlertStyle::informational);
}

// A send that did not arrive leaves the form open with the text as typed,
// ready to send again, and the warning says why; an error status counts as
// not arrived, whatever its body.
TEST_F(FeedbackTest, AFailedSendKeepsTheTextAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reason;
    };
    const Case cases[] = {
        {"refused",
         [&] {
             // Points the service at a loopback port that refuses connections, so the send fails
             // with no answer at all.
             runtime().standardUserDefaults().set(
                 ServiceConfiguration::kCloudServiceBaseKey,
                 "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::refusingPort()));
         },
         "The server could not be reached."},
        {"server error",
         [&] { server.serveJSON("POST", FeedbackViewController::kPath, R"({"errno":1,"errmsg":"busy"})", 503); },
         "The server answered with status 503."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the working server again, because the refused case overwrote the
        // base key.
        runtime().standardUserDefaults().set(ServiceConfiguration::kCloudServiceBaseKey, server.origin());
        c.arrange();
        // Cleared so that answered() waits for this case's alert and not the previous one.
        dialogs->alerts.clear();
        type("the left eye\nflickers ");
        form->submitButton()->click();
        ASSERT_TRUE(answered());
        EXPECT_FALSE(form->isDismissed());
        EXPECT_EQ(form->textField()->toPlainText().toStdString(), "the left eye\nflickers ");
        EXPECT_TRUE(form->submitButton()->isEnabled());
        EXPECT_EQ(form->submitButton()->text().toStdString(), FeedbackViewController::kSubmitTitle);
        ASSERT_EQ(dialogs->alerts.size(), 1u);
        EXPECT_EQ(dialogs->alerts[0].messageText, FeedbackViewController::kFailureText);
        // rfind(reason, 0) == 0 holds when informativeText begins with the reason, which leaves
        // room for detail after it.
        EXPECT_EQ(dialogs->alerts[0].informativeText.rfind(c.reason, 0), 0u) << dialogs->alerts[0].informativeText;
        EXPECT_EQ(dialogs->alerts[0].style, AlertStyle::warning);
    }
    bool logged = false;
    // Any error line starting with this prefix is enough; the rest of the line is not checked.
    for (const auto& line : logLines(LogType::Error)) logged |= line.rfind("Fail to send feedback, error: ", 0) == 0;
    EXPECT_TRUE(logged);
}

// Cancel stays enabled while the form submits. A failure that answers
// after the user cancelled still says why, but promises no text to send
// again: the form is gone, closed or deleted.
TEST_F(FeedbackTest, AFailureAnsweredAfterCancelPromisesNoFormToSendAgain) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "form deleted" : "form closed");
        // A new form is built only when the previous round left none, as the deleted round does.
        if (!form) form = new FeedbackViewController(platform::use<Dialogs>());
        dialogs->alerts.clear();
        runtime().standardUserDefaults().set(
            ServiceConfiguration::kCloudServiceBaseKey,
            "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::refusingPort()));
        type("the left eye flickers");
        form->submitButton()->click();
        ASSERT_TRUE(form->cancelButton()->isEnabled());
        form->cancelButton()->click();
        // Deleting between the cancel and the reply leaves the reply with no form to go back to.
        if (deleted) delete form.data();
        ASSERT_TRUE(answered());
        ASSERT_EQ(dialogs->alerts.size(), 1u);
        EXPECT_EQ(dialogs->alerts[0].messageText, FeedbackViewController::kFailureText);
        // An exact match: the reason alone, with nothing after it about sending again.
        EXPECT_EQ(dialogs->alerts[0].informativeText, "The server could not be reached.");
    }
}

TEST_F(FeedbackTest, CancelSendsNothing) {
    type("never mind");
    form->cancelButton()->click();
    EXPECT_TRUE(form->isDismissed());
    // Runs queued work so that any request started by the cancel would have reached the server
    // before the checks.
    runtime().runUntilIdle();
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(dialogs->alerts.empty());
}

TEST_F(FeedbackTest, HelpLinksOpenTheHelpSite) {
    FAQUtil::openFAQ(*platform::use<Dialogs>());
    FAQUtil::openStreamingServicesHelp(*platform::use<Dialogs>());
    // The invalid address adds nothing, so only the two help addresses are recorded.
    FAQUtil::openHelpLink(*platform::use<Dialogs>(), "not a url");
    EXPECT_EQ(dialogs->opened,
              (std::vector<std::string>{"https://www.quorix.com/xr_glasses/Stereovane_mac",
                                        "https://www.quorix.com/xr_glasses/Stereovane_mac#watchstreamingservicesinstereovane"}));
}

}  // namespace

namespace {

TEST(FeedbackPresentation, ADialogOfTheLaunchWindowCentredOverItThatGoesWhenClosed) {
    QWidget launchWindow;
    launchWindow.setGeometry(28, 60, 744, 515);  // the form fits on the offscreen 800 x 600 screen
    launchWindow.show();
    // The form is shown over the launch window, and the QPointer lets the test see when it is
    // gone.
    QPointer<FeedbackViewController> form = FeedbackViewController::present(std::make_shared<NoDialogs>(), &launchWindow);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isWindow());
    EXPECT_EQ(form->windowType(), Qt::Dialog);
    EXPECT_EQ(form->windowModality(), Qt::WindowModal);
    EXPECT_EQ(form->size(), QSize(FeedbackViewController::kPreferredWidth, FeedbackViewController::kPreferredHeight));
    // Up to the window frame's own margins.
    EXPECT_LE((form->frameGeometry().center() - launchWindow.frameGeometry().center()).manhattanLength(), 8);
    // The dialog's native window must exist and be transient for the launch window's.
    ASSERT_TRUE(form->windowHandle());
    EXPECT_EQ(form->windowHandle()->transientParent(), launchWindow.windowHandle());
    form->cancelButton()->click();
    // Runs the pending deferred deletions; only after that does the QPointer read null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
}

}  // namespace
