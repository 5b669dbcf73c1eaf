/*
 * Tests the update check against the loopback server. Each test publishes a config JSON at the
 * config path, runs checkForUpdate through check(), and reads what the recorded dialogs show.
 * check() knows an answer arrived by counting the finish notifications seen by the observer
 * registered in the constructor, then drains so the alert queued after that notification is
 * recorded too. lastShown() classifies only the last alert by its message text and asserts its
 * buttons. The skipped version, the file host and the system languages are set before a check, and
 * they decide which host is asked and what is shown.
 */
#include <gtest/gtest.h>

#include "NetworkFixture.h"
#include "services/QXAppManager.h"

namespace {

using testsupport::NetworkTest;

// The version this build reports as its own.
constexpr const char* kRunningVersion = "1.0.0";
// The default url that publish() offers; AlertButtons expects exactly this string to be opened
// after Download is pressed.
constexpr const char* kDownloadPage = "https://quorix.example/download";

enum class Shown { nothing, upToDate, newVersion };

class QXAppManagerTest : public NetworkTest {
protected:
    QXAppManagerTest() {
        // The token lives as long as the fixture, so every finish notification during a test bumps
        // finished, which check() compares against.
        finishToken_ = runtime().notificationCenter().addObserver(QXAppManager::kFinishNotification,
                                                                   [this](const rt::Notification&) { ++finished; });
    }

    // The "other" key sits beside the two keys the check reads; every case still gets newVersion
    // set, so the extra key does not disturb parsing.
    void publish(const std::string& version, const std::string& url = kDownloadPage) {
        server.serveJSON("GET", QXAppManager::kConfigPath,
                         rt::Value(rt::Value::Dictionary{{"macNewVersion", version}, {"url", url}, {"other", 1}}).toJSON());
    }

    // One check, run until its notification and the alert it queued.
    void check(bool isManual) {
        // Taking the count before the call means the wait ends on this check's own notification,
        // not on one left over from an earlier check.
        const int before = finished;
        QXAppManager::shared()->checkForUpdate(isManual);
        ASSERT_TRUE(waitFor([&] { return finished > before; }));
        // The alert is queued after the notification, so it is only recorded once the queue is
        // drained; the equality then catches a second notification for the same answer.
        drain();
        EXPECT_EQ(finished, before + 1) << "one notification per answer";
    }

    // Any message other than the up-to-date text is taken as the new-version alert and its text is
    // asserted, so a failure warning reaching this helper fails the test.
    Shown lastShown() const {
        if (dialogs->alerts.empty()) return Shown::nothing;
        const auto& alert = dialogs->alerts.back();
        if (alert.messageText == "Your version is already up to date.") {
            EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
            return Shown::upToDate;
        }
        EXPECT_EQ(alert.messageText, "A new version is available for download.");
        EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Download", "Skip This Version", "Show Me Next Time"}));
        return Shown::newVersion;
    }

    int finished = 0;

private:
    rt::ObserverToken finishToken_;
};

TEST_F(QXAppManagerTest, WhatEachCheckShows) {
    struct Case {
        const char* published;
        const char* skipped;
        bool manual;
        Shown shown;
    };
    // Worked rows: "1.0" against running "1.0.0" is offered, since only string equality counts as
    // up to date; a skipped "2.0.0" hides the alert at launch, but a manual check shows it anyway;
    // a skipped "1.9.0" does not match "2.0.0".
    const Case cases[] = {
        {kRunningVersion, "", false, Shown::nothing},
        {kRunningVersion, "", true, Shown::upToDate},
        {"1.0", "", false, Shown::newVersion},    // only equality counts
        {"0.9.0", "", false, Shown::newVersion},  // a lower version is offered too
        {"2.0.0", "2.0.0", false, Shown::nothing},
        {"2.0.0", "2.0.0", true, Shown::newVersion},
        {"2.0.0", "1.9.0", false, Shown::newVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.published) + (c.manual ? " manual" : " launch") + ", skipped " + c.skipped);
        // Cleared per case so lastShown() and the at-most-one check see only this case's alerts.
        dialogs->alerts.clear();
        QXAppManager::shared()->setSkippedVersion(c.skipped);
        publish(c.published);
        check(c.manual);
        EXPECT_EQ(lastShown(), c.shown);
        EXPECT_LE(dialogs->alerts.size(), 1u);
        // newVersion holds the published string even in the cases that show nothing.
        EXPECT_EQ(QXAppManager::shared()->newVersion, c.published);
    }
}

TEST_F(QXAppManagerTest, AlertButtons) {
    publish("2.0.0");
    // DialogRecorder hands out answers in order; index 0 is Download, which opens the published
    // url.
    dialogs->answers = {0};  // Download
    check(false);
    EXPECT_EQ(dialogs->opened, std::vector<std::string>{kDownloadPage});

    // Index 2 leaves the skipped version empty, so the next launch check offers 2.0.0 again and a
    // second alert is recorded.
    dialogs->answers = {2};  // Show Me Next Time
    check(false);
    EXPECT_EQ(QXAppManager::shared()->skippedVersion(), "");
    EXPECT_EQ(dialogs->alerts.size(), 2u);

    // Index 1 stores the version both on the manager and in user defaults under "skippedVersion".
    dialogs->answers = {1};  // Skip This Version
    check(false);
    EXPECT_EQ(QXAppManager::shared()->skippedVersion(), "2.0.0");
    EXPECT_EQ(runtime().standardUserDefaults().string("skippedVersion"), "2.0.0");
    // No scripted answer is left, but no alert appears either, so the count stays at three and
    // nothing more is opened.
    check(false);
    EXPECT_EQ(dialogs->alerts.size(), 3u) << "the skipped version is not offered again at launch";
    EXPECT_EQ(dialogs->opened.size(), 1u);
}

TEST_F(QXAppManagerTest, OnlyWebPagesAreOpened) {
    // None of these links is an http or https address; Download is pressed each time and the alert
    // still appears, yet opened stays empty.
    for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "not a url", "smb://share/installer"}) {
        publish("2.0.0", link);
        dialogs->answers = {0};
        check(false);
        EXPECT_EQ(lastShown(), Shown::newVersion) << link;
    }
    EXPECT_TRUE(dialogs->opened.empty());
}

// A check that comes to nothing still finishes. At launch it shows
// nothing; one the user asked for says why in a warning.
TEST_F(QXAppManagerTest, FailuresAreSaidOnlyWhenTheUserAsked) {
    struct Case {
        const char* name;
        std::function<void(testsupport::LoopbackServer&, rt::UserDefaults&)> arrange;
        const char* printed;
        const char* reason;
    };
    // arrange sets up the failure; printed is the exact text the check writes to standard output;
    // reason is the informative text of the manual warning.
    const Case cases[] = {
        {"refused",
         [](auto&, auto& defaults) {
             defaults.set(ServiceConfiguration::kStaticFileHostKey,
                          "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::refusingPort()));
         },
         "other error\n", "The server could not be reached."},
        {"not JSON", [](auto& server, auto&) { server.serveJSON("GET", QXAppManager::kConfigPath, "<html/>", 404); },
         "json parse error\n", "The server answered with status 404."},
        {"no url",
         [](auto& server, auto&) { server.serveJSON("GET", QXAppManager::kConfigPath, R"({"macNewVersion":"3.0"})"); }, "",
         "The update information from the server could not be read."},
        {"version not text",
         [](auto& server, auto&) {
             server.serveJSON("GET", QXAppManager::kConfigPath, R"({"macNewVersion":3,"url":"https://x.example"})");
         },
         "", "The update information from the server could not be read."},
    };
    for (const auto& c : cases) {
        for (const bool manual : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (manual ? " manual" : " launch"));
            dialogs->alerts.clear();
            // Restored on every pass because the refused case repoints the static host at a
            // refusing port.
            runtime().standardUserDefaults().set(ServiceConfiguration::kStaticFileHostKey, server.origin());
            c.arrange(server, runtime().standardUserDefaults());
            // Transport and parse failures print their error description; content that parses but
            // lacks a text version or a url prints nothing.
            testing::internal::CaptureStdout();
            check(manual);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
            EXPECT_FALSE(QXAppManager::shared()->newVersion);
            if (!manual) {
                EXPECT_TRUE(dialogs->alerts.empty());
                continue;
            }
            ASSERT_EQ(dialogs->alerts.size(), 1u);
            EXPECT_EQ(dialogs->alerts[0].messageText, QXAppManager::kCheckFailedText);
            EXPECT_EQ(dialogs->alerts[0].informativeText, c.reason);
            EXPECT_EQ(dialogs->alerts[0].style, AlertStyle::warning);
            EXPECT_EQ(dialogs->alerts[0].buttons, std::vector<std::string>{"OK"});
        }
    }
}

TEST_F(QXAppManagerTest, TheRegionChoosesTheFileHost) {
    // Whichever host is not meant to be used refuses connections.
    const std::string refusing = "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::refusingPort());
    publish(kRunningVersion);
    auto& defaults = runtime().standardUserDefaults();

    // With a zh-Hans-CN language and the static host refusing, an up-to-date alert can only come
    // from the China file host.
    systemInfo->languages = {"zh-Hans-CN"};
    defaults.set(ServiceConfiguration::kStaticFileHostKey, refusing);
    check(true);
    EXPECT_EQ(lastShown(), Shown::upToDate);
    EXPECT_EQ(QXAppManager::appStartConfigURL(), server.url(QXAppManager::kConfigPath));

    // Now the China host refuses, so the second alert proves the static host was asked.
    systemInfo->languages = {"en-GB"};
    defaults.set(ServiceConfiguration::kStaticFileHostKey, server.origin());
    defaults.set(ServiceConfiguration::kChinaFileHostKey, refusing);
    check(true);
    EXPECT_EQ(dialogs->alerts.size(), 2u);

    // Both checks reached the same loopback server, one request each.
    const auto received = server.requestsTo(QXAppManager::kConfigPath);
    ASSERT_EQ(received.size(), 2u);
    for (const auto& request : received) {
        EXPECT_EQ(request.header("Cache-Control"), "no-cache") << "the file is always fetched anew";
        EXPECT_FALSE(request.header("Authorization")) << "the file is fetched unsigned";
    }
    // The stored value is the first language with its region part dropped: "zh-Hans-CN" becomes
    // "zh-Hans", and the later en-GB fetch leaves it unchanged.
    EXPECT_EQ(defaults.string("LastLanguage"), "zh-Hans") << "the region is remembered from the first fetch";
}

}  // namespace
