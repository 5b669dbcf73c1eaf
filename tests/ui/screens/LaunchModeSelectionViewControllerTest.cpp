/*
 * Tests the launch-mode screen through a screens fixture that simulates glasses, a display server,
 * capture, dialogs and a clock moved by advance(). open() builds the screen and drains queued
 * work, so its start-up, such as unmirroring and the warm-up capture, has already run. Pressing
 * Launch sends 3D display-mode commands and checks on a timer for a side-by-side screen, logging
 * one checkGlass3DMode line per check. When a check finds that screen, the launch window closes
 * and the pipeline starts; when none does, the last check is followed by an alert. Tests count
 * those log lines, the commands sent and the recorded events.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <QPushButton>
#include <QLabel>

#include "ScreensFixture.h"
#include "capture/QXPipeLineManager.h"
#include "capture/ScreenRecorder.h"
#include "runtime/Application.h"
#include "services/Bundle.h"
#include "services/QXPreferences.h"
#include "ui/screens/LaunchModeSelectionViewController.h"

namespace {

using platform::LogType;

// The help page that the alert's FAQ button opens; the screen's help link adds a fragment to it.
constexpr const char* kFAQ = "https://www.quorix.com/xr_glasses/Stereovane_mac";

class LaunchModeSelectionTest : public screenstest::ScreensTest {
protected:
    void open() {
        screen = std::make_unique<LaunchModeSelectionViewController>(services());
        drain();
    }
    // The exact log line of one check. The count starts at 0, so in the third-command case the
    // fourth check, with count 3, is the one that finds the screen.
    std::string checkLine(bool found, int count) const {
        return std::string("checkGlass3DMode(_:) called, 3D screen found state is ") + (found ? "true" : "false") +
               ", retryCount is " + std::to_string(count);
    }
    // Counts check lines by prefix alone, whether or not they found the screen.
    std::size_t checkLines() const {
        std::size_t n = 0;
        for (const auto& line : logged(LogType::Info))
            if (line.rfind("checkGlass3DMode(_:) called", 0) == 0) ++n;
        return n;
    }

    // The screens go first, and what their going queued runs.
    void TearDown() override {
        // The screen goes before the shared pipeline is torn down, and the half second lets the
        // work their teardown queued run inside the test.
        screen.reset();
        QXPipeLineManager::shared()->tearDown();
        advance(0.5);
    }

    std::unique_ptr<LaunchModeSelectionViewController> screen;
};

TEST_F(LaunchModeSelectionTest, ShowsTheChoiceWithItsTextsAndKeepsIt) {
    plugInGlasses();
    open();
    EXPECT_EQ(screen->titleLabel()->text().toStdString(), "Choose Display Mode");
    EXPECT_EQ(screen->extendedLabel()->text().toStdString(), "Extended");
    EXPECT_EQ(screen->mirroredLabel()->text().toStdString(), "Mirrored");
    EXPECT_EQ(screen->startButton()->text().toStdString(), "Launch");
    EXPECT_EQ(screen->helpLink()->text().toStdString(), "How to Watch Streaming Services in Stereovane");
    // The project's drawings: the cards', the start button's face at the
    // button's size and the link's icon.
    EXPECT_EQ(screen->startButton()->background().deviceIndependentSize().toSize(), QSize(160, 40));
    // No missing-image line here, because the image was found; the empty-resources test expects
    // that line.
    EXPECT_FALSE(wasLogged(LogType::Info, "The image \"LaunchButton\" is missing; the button is drawn without it."));
    EXPECT_EQ(screen->linkIcon()->pixmap().deviceIndependentSize().toSize(), QSize(16, 16));
    EXPECT_FALSE(screen->extendedButton()->icon().isNull());
    EXPECT_FALSE(screen->mirroredButton()->icon().isNull());
    // The link sits 25 above the start button with its icon 2 to its left.
    EXPECT_EQ(screen->helpLink()->geometry().bottom() + 1 + 25, screen->startButton()->y());
    // geometry().right() is the last pixel of the icon, so right() + 1 is the first pixel past it
    // and the 2 is the gap.
    EXPECT_EQ(screen->linkIcon()->geometry().right() + 1 + 2, screen->helpLink()->x());

    // Extended is the default, and only the chosen card's stylesheet carries the highlight colour.
    EXPECT_TRUE(screen->isExtendMode());
    EXPECT_NE(screen->extendedButton()->styleSheet().indexOf("#6495ff"), -1);
    EXPECT_EQ(screen->mirroredButton()->styleSheet().indexOf("#6495ff"), -1);
    screen->mirroredButton()->click();
    EXPECT_FALSE(screen->isExtendMode());
    EXPECT_NE(screen->mirroredButton()->styleSheet().indexOf("#6495ff"), -1);
    EXPECT_EQ(screen->extendedButton()->styleSheet().indexOf("#6495ff"), -1);
    // The click writes the choice to user defaults at once.
    EXPECT_EQ(runtime().standardUserDefaults().boolean("isExtendMode"), false);
    // A new run reads the choice back.
    auto next = std::make_unique<LaunchModeSelectionViewController>(services());
    // A second screen on the same services starts from the stored false.
    EXPECT_FALSE(next->isExtendMode());
    next->extendedButton()->click();
    // A click on the second screen is seen through the shared preferences object.
    EXPECT_TRUE(QXPreferences::shared()->isExtendMode());

    screen->helpLink()->click();
    EXPECT_EQ(dialogs->opened,
              std::vector<std::string>{std::string(kFAQ) + "#watchstreamingservicesinstereovane"});
}

// One press of "Launch", glasses that switch after a given number of 3D
// commands: the checks, the commands, the events and the hand-over.
struct Switching {
    const char* name;
    bool startIn3D;
    int ignoredCommands;          // before the glasses follow
    double connectedAfter;        // seconds after the press
    // 3D commands sent after the press, which is also the count logged by the check that finds the
    // screen.
    std::size_t commands;
    // Values of the LaunchStereovane events, in order.
    std::vector<std::string> events;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const Switching& switching, std::ostream* os) { *os << switching.name; }

class LaunchPressTest : public LaunchModeSelectionTest, public testing::WithParamInterface<Switching> {};

TEST_P(LaunchPressTest, ChecksUntilTheSideBySideScreenAppears) {
    const auto& c = GetParam();
    platform::SimulatedGlasses::Configuration configuration;
    // Only the case that starts in 3D changes the simulated glasses' display mode.
    if (c.startIn3D) configuration.displayMode = '2';
    plugInGlasses(configuration);
    advance(0.5);
    // The glasses drop this many display-mode commands before they follow one.
    glasses->ignoreDisplayModeCommands(c.ignoredCommands);
    // The captured frames are idle: converting them is not what this is about.
    capture->queueFrameStatuses(std::vector<platform::CaptureFrameStatus>(100000, platform::CaptureFrameStatus::idle));
    open();
    // The warm-up recorder exists before the press.
    ASSERT_TRUE(screen->dummyRecorder());
    // Commands sent while plugging in and opening are left out by counting from here.
    const std::size_t before = setDisplayModeCommands();

    screen->startButton()->click();
    drain();
    // The press stops and drops the warm-up recorder.
    EXPECT_FALSE(screen->dummyRecorder());
    // The launch window must still be open 0.01 s before connectedAfter and closed 0.01 s after
    // it, which pins the hand-over to connectedAfter, for example 3.2 s in the third-command case.
    advance(c.connectedAfter - 0.01);
    EXPECT_EQ(shell->launchWindowClosed, 0);
    advance(0.02);
    EXPECT_EQ(shell->launchWindowClosed, 1);
    EXPECT_EQ(window->ordersFront, 1);
    EXPECT_EQ(setDisplayModeCommands() - before, c.commands);
    EXPECT_EQ(eventValues("LaunchStereovane"), c.events);
    // In the AlreadyIn3D case the first check, count 0, finds the screen with no command sent; in
    // the other case the check with count 3 finds it after three commands.
    EXPECT_TRUE(wasLogged(LogType::Info, checkLine(true, static_cast<int>(c.commands))));
    EXPECT_TRUE(wasLogged(LogType::Info, "connect()"));
    // canStart is expected to be false once the launch has gone through.
    EXPECT_FALSE(QXPreferences::shared()->canStart);
    // The pipeline started; no check follows the one that found the screen.
    advance(2);
    EXPECT_TRUE(QXPipeLineManager::shared()->depthVideoPlayer);
    // One check for each count from 0 up to the finding one gives commands + 1 lines, and none
    // come later.
    EXPECT_EQ(checkLines(), c.commands + 1);
    EXPECT_TRUE(dialogs->alerts.empty());
}

// The name lambda makes each case's name the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Glasses, LaunchPressTest,
                         testing::Values(Switching{"AlreadyIn3D", true, 0, 0.2, 0, {"Start", "SuccessAuto"}},
                                         Switching{"AfterTheThirdCommand", false, 2, 3.2, 3,
                                                   {"Start", "SuccessAuto"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchModeSelectionTest, WithoutItsImagesTheScreenIsDrawnAllTheSame) {
    // Resources without images: every image is empty, the start button's
    // included (which is logged), and the screen still works.
    const auto empty = std::filesystem::temp_directory_path() / "stereovane-no-images";
    // An empty folder as the resources directory makes every image lookup come back empty.
    std::filesystem::create_directories(empty);
    Bundle::setResourcesDirectoryForTesting(empty);
    plugInGlasses();
    open();
    // The screen has loaded its images by now, so restoring the directory leaves them empty while
    // later lookups find images again.
    Bundle::setResourcesDirectoryForTesting({});
    EXPECT_TRUE(screen->startButton()->background().isNull());
    EXPECT_TRUE(wasLogged(LogType::Info, "The image \"LaunchButton\" is missing; the button is drawn without it."));
    EXPECT_TRUE(screen->linkIcon()->pixmap().isNull());
    EXPECT_TRUE(screen->extendedButton()->icon().isNull());
    EXPECT_EQ(screen->startButton()->text().toStdString(), "Launch");
}

TEST_F(LaunchModeSelectionTest, GlassesThatNeverSwitchGetTheAlertAndOneMoreCheckAfterOK) {
    plugInGlasses();
    advance(0.5);
    // -1 makes the glasses ignore every 3D command.
    glasses->ignoreDisplayModeCommands(-1);
    open();
    const std::size_t before = setDisplayModeCommands();
    const double pressed = uptime();
    screen->startButton()->click();
    // The user switches by hand while the alert is up, then answers "OK".
    dialogs->answers = {1};
    capture->queueFrameStatuses(std::vector<platform::CaptureFrameStatus>(100000, platform::CaptureFrameStatus::idle));
    // Runs while the alert is up: the glasses' display takes the 3D width, as if the user had
    // switched by hand.
    dialogs->whileShown = [this] {
        server->setDisplaySize(glassesID, platform::DisplayServerSim::kGlassesWidth3D,
                               platform::DisplayServerSim::kGlassesHeight);
    };
    // The alert must come 15.7 s after the press: none at 15.69 s, one at 15.71 s.
    advance(15.69);
    EXPECT_TRUE(dialogs->alerts.empty());
    advance(0.02);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_NEAR(dialogs->alertTimes[0] - pressed, 15.7, 1e-9);
    const Alert& alert = dialogs->alerts[0];
    EXPECT_EQ(alert.messageText, "Enable 3D Mode Failed");
    EXPECT_EQ(alert.informativeText,
              "Press and hold the Mode button on your XR Glasses to manually switch to 3D Mode. If successful, the app "
              "will proceed automatically. If the issue persists, try reconnecting your XR Glasses and retry.");
    EXPECT_EQ(alert.style, AlertStyle::informational);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"FAQ", "OK"}));
    EXPECT_TRUE(wasLogged(LogType::Error, "Enable 3D Mode Failed"));
    // Counts 0 to 15 each sent the command.
    EXPECT_EQ(setDisplayModeCommands() - before, 16u);
    // The last failed check logs count 15, so sixteen checks, counts 0 to 15, each sent a command.
    EXPECT_TRUE(wasLogged(LogType::Info, checkLine(false, 15)));
    EXPECT_EQ(shell->launchWindowClosed, 0);

    // After OK one more check finds the hand-switched screen and the launch window closes within
    // 0.1 s.
    advance(0.1);
    EXPECT_EQ(shell->launchWindowClosed, 1);
    // Start, then the failure, then the manual success, in that order.
    EXPECT_EQ(eventValues("LaunchStereovane"), (std::vector<std::string>{"Start", "Failed", "SuccssManually"}));
    // The pipeline finishes starting before it is torn down.
    advance(2);
    EXPECT_TRUE(QXPipeLineManager::shared()->depthVideoPlayer);
}

// A quit while the checks wait for the glasses' 3D screen ends them: a 3D
// command sent after the quit's switch back to 2D would leave the glasses in
// 3D, and no alert comes while the program ends.
TEST_F(LaunchModeSelectionTest, AQuitEndsTheChecksForTheThreeDScreen) {
    plugInGlasses();
    advance(0.5);
    glasses->ignoreDisplayModeCommands(-1);
    open();
    screen->startButton()->click();
    // Waits through the first check and two more intervals, so three checks have run.
    advance(LaunchModeSelectionViewController::kFirstCheckDelay + 2 * LaunchModeSelectionViewController::kCheckInterval);
    ASSERT_EQ(checkLines(), 3u);
    // Posts the will-terminate notification, as a quit would.
    rt::Runtime::current().notificationCenter().post(rt::app::kWillTerminate);
    advance(LaunchModeSelectionViewController::kCheckInterval / 2);  // what was sent before is written
    // Commands are counted after the half interval, and none may be added in the next 20 s.
    const std::size_t commands = setDisplayModeCommands();
    advance(20);
    // No check runs after the quit.
    EXPECT_EQ(checkLines(), 3u);
    EXPECT_EQ(setDisplayModeCommands(), commands);
    EXPECT_TRUE(dialogs->alerts.empty());
}

TEST_F(LaunchModeSelectionTest, FAQInTheAlertEndsTheAttempt) {
    plugInGlasses();
    advance(0.5);
    glasses->ignoreDisplayModeCommands(-1);
    open();
    screen->startButton()->click();
    // Answer 0 is the FAQ button.
    dialogs->answers = {0};
    // Past the 15.7 s at which the alert comes.
    advance(15.8);
    ASSERT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->opened, std::vector<std::string>{kFAQ});
    // The glasses switch later; nothing looks any more.
    glasses->ignoreDisplayModeCommands(0);
    // Switches the glasses to 3D directly, so the side-by-side screen now exists.
    QXHIDManager::shared()->setDisplayMode3D();
    advance(30);
    // Still the sixteen checks from before the alert: none ran after FAQ.
    EXPECT_EQ(checkLines(), 16u);
    EXPECT_EQ(shell->launchWindowClosed, 0);
    EXPECT_EQ(eventValues("LaunchStereovane"), (std::vector<std::string>{"Start", "Failed"}));
}

TEST_F(LaunchModeSelectionTest, AnyScreenOfTheSideBySideSizeCounts) {
    EXPECT_FALSE(hasSBSScreen(server));
    // A monitor that is not the glasses counts as soon as it has the side-by-side size.
    addMonitor(3840, 1080);
    EXPECT_TRUE(hasSBSScreen(server));
}

TEST_F(LaunchModeSelectionTest, UnmirrorsTheGlassesAndLogsWhenTheyAreMissing) {
    open();
    // Opening with no glasses plugged in logs that they were not found.
    EXPECT_TRUE(wasLogged(LogType::Info, "QuorixDislay not found 0"));
    plugInGlasses();
    advance(0.5);
    // An empty configuration must complete with 0 before the mirror is set up.
    ASSERT_EQ(server->completeConfiguration(*server->beginConfiguration(), platform::ConfigureOption::Permanently), 0);
    auto config = server->beginConfiguration();
    // Makes the glasses a mirror of the built-in display.
    server->configureDisplayMirrorOfDisplay(*config, glassesID, builtInID);
    server->completeConfiguration(*config, platform::ConfigureOption::Permanently);
    ASSERT_EQ(server->mirrorOf(glassesID), builtInID);
    // Opening a new screen removes the mirror, and mirrorOf then reports 0.
    open();
    EXPECT_EQ(server->mirrorOf(glassesID), 0u);
}

TEST_F(LaunchModeSelectionTest, WarmUpCaptureRunsUntilLaunchAndIsSkippedWithoutContent) {
    plugInGlasses();
    advance(0.5);
    open();
    ASSERT_TRUE(screen->dummyRecorder());
    // Within 0.1 s the warm-up recorder is running on display 1.
    advance(0.1);
    EXPECT_TRUE(screen->dummyRecorder()->isRunning);
    EXPECT_EQ(screen->dummyRecorder()->selectedDisplay()->displayID, 1u);
    // This shared_ptr keeps the recorder alive after the screen drops it, so its state can still
    // be checked.
    auto recorder = screen->dummyRecorder();
    // Stopping drops the recorder, stops it and clears its frame callback.
    screen->stopDummyRecorder();
    drain();
    EXPECT_FALSE(screen->dummyRecorder());
    EXPECT_FALSE(recorder->isRunning);
    EXPECT_FALSE(recorder->frameUpdateBlock);
    EXPECT_TRUE(wasLogged(LogType::Info, "LaunchModeSelectionViewController, startDummyRecorder()"));
    EXPECT_TRUE(wasLogged(LogType::Info, "LaunchModeSelectionViewController, stopDummyRecorder()"));

    // One failed content query makes the next screen skip the warm-up entirely.
    capture->failShareableContent(1);
    open();
    EXPECT_FALSE(screen->dummyRecorder());
}

// "Launch" pressed, or the screen closed, while the warm-up is still on its
// way: first while the screen's own content query is unanswered, then while
// the warm-up recorder loads its content. No capture begins, then or later.
TEST_F(LaunchModeSelectionTest, AWarmUpStoppedBeforeItsCaptureBeganNeverBeginsIt) {
    plugInGlasses();
    advance(0.5);
    // Four rounds: stopped before or after the recorder exists, by stopDummyRecorder() or by
    // destroying the screen.
    for (const bool recorderMade : {false, true}) {
        for (const bool screenGoes : {false, true}) {
            SCOPED_TRACE(std::string(recorderMade ? "recorder loading" : "query unanswered") +
                         (screenGoes ? ", screen gone" : ", stopDummyRecorder()"));
            const int streamsBefore = capture->streamsMade();
            // Content queries are held unanswered until released.
            capture->holdShareableContent();
            open();
            std::shared_ptr<ScreenRecorder> recorder;
            if (recorderMade) {
                // Releasing answers the screen's query; the recorder it makes then asks for its
                // own content, which is held again.
                capture->releaseShareableContent();
                drain();
                recorder = screen->dummyRecorder();
                ASSERT_TRUE(recorder);
                ASSERT_EQ(capture->heldShareableContentAnswers(), 1u);  // the recorder's own content
            }
            // Either way the warm-up ends before any capture began.
            if (screenGoes)
                screen.reset();
            else
                screen->stopDummyRecorder();
            // Stops holding and answers whatever is pending, so the late answers arrive after the
            // stop.
            capture->holdShareableContent(false);
            capture->releaseShareableContent();
            advance(1.0);
            if (screen) {
                EXPECT_FALSE(screen->dummyRecorder());
            }
            if (recorder) {
                EXPECT_FALSE(recorder->isRunning);
            }
            // No stream was made in this round and none is live.
            EXPECT_EQ(capture->streamsMade(), streamsBefore);
            EXPECT_TRUE(capture->liveStreams().empty());
        }
    }
}

}  // namespace
