#include <gtest/gtest.h>

#include "DepthTestSupport.h"
#include "depth/FPSController.h"
#include "services/QXPreferences.h"

namespace {

class FPSControllerTest : public depthtest::DepthTest {
protected:
    // Asks for the next slot and gives the uptime at which it came; the test
    // drives the clock with advance().
    std::shared_ptr<std::optional<double>> requestFrame(std::optional<int> fps = std::nullopt) {
        auto handedOver = std::make_shared<std::optional<double>>();
        controller->waitForNextFrame(fps, [this, handedOver] { *handedOver = uptime(); });
        return handedOver;
    }
    std::vector<std::string> infoLines(const std::string& prefix) const {
        std::vector<std::string> lines;
        for (const auto& text : logged(platform::LogType::Info))
            if (text.rfind(prefix, 0) == 0) lines.push_back(text);
        return lines;
    }
    std::shared_ptr<FPSController> controller = std::make_shared<FPSController>(runtime());
};

TEST_F(FPSControllerTest, AnEarlyHandOverWaitsForTheRestOfItsSlot) {
    requestFrame();
    drain();
    advance(0.010);
    const double asked = uptime();
    auto frame = requestFrame();
    drain();
    EXPECT_FALSE(frame->has_value());
    advance(0.0059);
    EXPECT_FALSE(frame->has_value());
    advance(0.0002);
    // 16.67 - 10 = 6.67 ms, slept in whole milliseconds.
    ASSERT_TRUE(frame->has_value());
    EXPECT_NEAR(**frame - asked, 0.006, 1e-9);
}

TEST_F(FPSControllerTest, ALateHandOverGoesAtOnceAndRaisesTheMeanDuration) {
    requestFrame();
    drain();
    advance(0.0167);
    requestFrame();
    drain();
    const double before = controller->frameDuration();
    advance(0.040);
    auto frame = requestFrame();
    drain();
    ASSERT_TRUE(frame->has_value());
    EXPECT_GT(controller->frameDuration(), before);
}

TEST_F(FPSControllerTest, OverlappingWaitsTakeTurns) {
    requestFrame();
    drain();
    const double start = uptime();
    auto first = requestFrame();
    auto second = requestFrame();
    advance(0.1);
    ASSERT_TRUE(first->has_value() && second->has_value());
    EXPECT_NEAR(**first - start, 0.016, 1e-9);
    EXPECT_NEAR(**second - start, 0.032, 1e-9) << "the second counts from the first's hand-over";
}

TEST_F(FPSControllerTest, ASteadySixtyFramesASecondIsReportedEveryTwoSeconds) {
    auto preferences = QXPreferences::shared();
    preferences->is30fpsOrLower = false;
    std::vector<bool> slowAtReports;
    std::size_t reports = 0;
    for (int frame = 0; frame < 60 * 7; ++frame) {
        requestFrame();
        drain();
        const auto lines = infoLines("curFrameRate: ");
        if (lines.size() != reports) {
            reports = lines.size();
            slowAtReports.push_back(preferences->is30fpsOrLower);
        }
        advance(1.0 / 60.0);
    }
    const auto lines = infoLines("curFrameRate: ");
    ASSERT_EQ(lines.size(), 4u);  // the first frame, then after 2, 4 and 6 seconds
    // The first frame counts the time since 1970: its rate is near 0.
    EXPECT_LT(std::stod(lines[0].substr(14)), 1e-6);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_NEAR(std::stod(lines[i].substr(14)), 60.0, 0.5) << i;
    EXPECT_EQ(slowAtReports, (std::vector<bool>{true, true, false, false}));
}

TEST_F(FPSControllerTest, SessionSummariesKeepTheBestThreeRates) {
    controller->recordSessionFPS();
    drain();
    EXPECT_TRUE(controller->sessionFPSs().empty()) << "no frame yet: nothing recorded";
    EXPECT_TRUE(infoLines("Top 3").empty());

    // Half past two seconds since 1970: the first frame makes a report and
    // starts a new period, so each later frame sets the mean duration.
    runtime().virtualClock().setWallTime(2.5);
    requestFrame(1000);
    drain();
    const double targets[] = {1.0 / 58.305, 1.0 / 60.125, 1.0 / 59.905, 1.0 / 44.105};
    double previousMean = 0.0;
    for (int i = 0; i < 4; ++i) {
        // The i-th frame of the period makes the mean duration the target.
        advance((i + 1) * targets[i] - i * previousMean);
        previousMean = targets[i];
        requestFrame(1000);
        drain();
        controller->recordSessionFPS();
        drain();
    }
    EXPECT_EQ(controller->sessionFPSs(), (std::vector<std::int64_t>{5830, 6012, 5990, 4410}));
    const auto lines = infoLines("Top 3");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Top 3 session FPSs: [58.3], latest FPS: 58.3");
    EXPECT_EQ(lines[3], "Top 3 session FPSs: [60.12, 59.9, 58.3], latest FPS: 44.1");
}

}  // namespace
