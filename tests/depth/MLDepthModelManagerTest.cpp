#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "DepthTestSupport.h"
#include "depth/MLDepthModelManager.h"
#include "services/Bundle.h"

namespace {

using Prediction = MLDepthModelManager::Prediction;

class MLDepthModelManagerTest : public depthtest::DepthTest {
protected:
    // A manager whose loading task has run.
    std::shared_ptr<MLDepthModelManager> loadedManager() {
        auto manager = std::make_shared<MLDepthModelManager>();
        testing::internal::CaptureStdout();
        drain();
        loadOutput = testing::internal::GetCapturedStdout();
        return manager;
    }
    static Prediction expectPrediction(platform::DepthResult<std::optional<Prediction>> result) {
        auto* value = std::get_if<std::optional<Prediction>>(&result);
        if (!value) {
            ADD_FAILURE() << "error: " << std::get<platform::DepthNetworkError>(result).description;
            return {};
        }
        if (!value->has_value()) {
            ADD_FAILURE() << "no prediction";
            return {};
        }
        return **value;
    }
    std::string loadOutput;
};

TEST_F(MLDepthModelManagerTest, NothingBeforeTheNetworkHasLoaded) {
    MLDepthModelManager manager;
    const cv::Mat inputBefore = manager.inputPixelBuffer().clone();
    auto result = manager.predictDepth(depthtest::patternFrame(640, 360));
    ASSERT_TRUE(std::holds_alternative<std::optional<Prediction>>(result));
    EXPECT_FALSE(std::get<std::optional<Prediction>>(result).has_value());
    EXPECT_EQ(cv::norm(manager.inputPixelBuffer(), inputBefore, cv::NORM_INF), 0.0);
    EXPECT_FALSE(manager.oDepth() || manager.pDepth() || manager.finalDepth() || manager.depthRaito());
    EXPECT_EQ(network->predictionCount(), 0);
}

TEST_F(MLDepthModelManagerTest, LoadsTheShippedNetworkInTheBackground) {
    auto manager = loadedManager();
    EXPECT_TRUE(manager->isModelLoaded());
    EXPECT_EQ(network->loadCount(), 1);
    EXPECT_EQ(network->lastURL().filename(), "DepthAnythingV2float16.onnx");
    EXPECT_EQ(loadOutput.rfind("Loading model...\nModel loaded (took ", 0), 0u) << loadOutput;
    EXPECT_EQ(manager->inputPixelBuffer().size(), cv::Size(518, 294));
    EXPECT_EQ(manager->smallPixelBuffer().size(), cv::Size(74, 42));
    EXPECT_EQ(manager->smallPixelBuffer().type(), CV_16FC1);
}

struct SizeCase {
    int width, height;
    int outWidth, outHeight;
};

TEST_F(MLDepthModelManagerTest, FramesTallerThan1080AreReducedWithTheirDepth) {
    auto manager = loadedManager();
    const SizeCase cases[] = {
        {3840, 2160, 1920, 1080},
        {2560, 1080, 2560, 1080},
        {1920, 1080, 1920, 1080},
        {1080, 1920, 607, 1080},  // portrait: 1080 / 1920 x 1080 = 607.5, truncated
        {640, 360, 640, 360},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const cv::Mat frame = depthtest::patternFrame(c.width, c.height);
        const Prediction p = expectPrediction(manager->predictDepth(frame));
        EXPECT_EQ(p.frame.size(), cv::Size(c.outWidth, c.outHeight));
        EXPECT_EQ(p.depth.size(), cv::Size(c.outWidth, c.outHeight));
        EXPECT_EQ(p.depth.type(), CV_32FC1);
        EXPECT_EQ(p.rawDepth.size(), cv::Size(518, 294));
        EXPECT_EQ(p.rawDepth.type(), CV_16FC1);
        if (c.height <= 1080) {
            EXPECT_EQ(p.frame.data, frame.data) << "a frame of 1080 rows or fewer is kept";
        }
        double low = 0, high = 0;
        cv::minMaxLoc(p.depth, &low, &high);
        EXPECT_GE(low, 0.0);
        EXPECT_LE(high, 1.0);
    }
}

TEST_F(MLDepthModelManagerTest, KeepsTheIntermediateResultsOfTheLastFrame) {
    auto manager = loadedManager();
    expectPrediction(manager->predictDepth(depthtest::patternFrame(1920, 1080)));
    ASSERT_TRUE(manager->oDepth() && manager->pDepth() && manager->finalDepth() && manager->depthRaito());
    EXPECT_EQ(manager->oDepth()->size(), cv::Size(518, 294));
    EXPECT_EQ(manager->pDepth()->size(), cv::Size(74, 42));
    EXPECT_GE(*manager->depthRaito(), 0.7f);
    // The corrected depth is the raw depth scaled by the ratio, kept within 1.
    const float ratio = *manager->depthRaito();
    const float raw = manager->oDepth()->at<float>(100, 100);
    EXPECT_NEAR(manager->finalDepth()->at<float>(100, 100), std::min(1.0f, raw * ratio), 1e-6);
}

TEST_F(MLDepthModelManagerTest, DepthThatIsNotANumberBecomesFar) {
    network->setDepthFunction([](const cv::Mat& image) {
        cv::Mat depth = platform::SimulatedDepthNetworkLoader::defaultDepth(image);
        depth.rowRange(0, 100).setTo(std::numeric_limits<float>::quiet_NaN());
        depth.rowRange(100, 150).setTo(std::numeric_limits<float>::infinity());
        depth.at<float>(200, 200) = 1e9f;  // beyond what a 16-bit float holds
        return depth;
    });
    auto manager = loadedManager();
    const Prediction p = expectPrediction(manager->predictDepth(depthtest::patternFrame(1920, 1080)));
    EXPECT_TRUE(cv::checkRange(p.depth));
    cv::Mat raw;
    p.rawDepth.convertTo(raw, CV_32F);
    EXPECT_TRUE(cv::checkRange(raw));
    EXPECT_EQ(raw.at<float>(50, 50), 0.0f);
    ASSERT_TRUE(manager->depthRaito());
    EXPECT_TRUE(std::isfinite(*manager->depthRaito()));
}

TEST_F(MLDepthModelManagerTest, APredictionErrorIsReturnedAndChangesNothing) {
    auto manager = loadedManager();
    expectPrediction(manager->predictDepth(depthtest::patternFrame(640, 360)));
    const cv::Mat before = manager->oDepth()->clone();
    const float ratioBefore = *manager->depthRaito();
    network->setPredictionError("the network failed");
    auto result = manager->predictDepth(cv::Mat(360, 640, CV_8UC4, cv::Scalar(255, 255, 255, 255)));
    ASSERT_TRUE(std::holds_alternative<platform::DepthNetworkError>(result));
    EXPECT_EQ(std::get<platform::DepthNetworkError>(result).description, "the network failed");
    EXPECT_EQ(cv::norm(*manager->oDepth(), before, cv::NORM_INF), 0.0);
    EXPECT_EQ(*manager->depthRaito(), ratioBefore);
    // Frames the network cannot take are refused the same way.
    EXPECT_TRUE(std::holds_alternative<platform::DepthNetworkError>(manager->predictDepth(cv::Mat())));
    EXPECT_TRUE(std::holds_alternative<platform::DepthNetworkError>(
        manager->predictDepth(cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)))));
}

TEST_F(MLDepthModelManagerTest, ALoadErrorIsLoggedAndLeavesNoNetwork) {
    network->setLoadError("broken file");
    auto manager = loadedManager();
    EXPECT_FALSE(manager->isModelLoaded());
    EXPECT_EQ(logged(platform::LogType::Error), std::vector<std::string>{"Fail to load depth model"});
    auto result = manager->predictDepth(depthtest::patternFrame(64, 36));
    ASSERT_TRUE(std::holds_alternative<std::optional<Prediction>>(result));
    EXPECT_FALSE(std::get<std::optional<Prediction>>(result).has_value());
}

TEST_F(MLDepthModelManagerTest, PredictionsFromTwoThreadsTakeTurns) {
    auto manager = loadedManager();
    const cv::Mat frameA = depthtest::patternFrame(960, 540);
    const cv::Mat frameB(540, 960, CV_8UC4, cv::Scalar(30, 200, 90, 255));
    const Prediction expectedA = expectPrediction(manager->predictDepth(frameA));
    const Prediction expectedB = expectPrediction(manager->predictDepth(frameB));
    ASSERT_GT(cv::norm(expectedA.depth, expectedB.depth, cv::NORM_INF), 0.0);
    std::atomic<int> mismatches{0};
    auto run = [&](const cv::Mat& frame, const Prediction& expected) {
        for (int i = 0; i < 10; ++i) {
            auto result = manager->predictDepth(frame);
            auto* p = std::get_if<std::optional<Prediction>>(&result);
            if (!p || !p->has_value() || cv::norm((*p)->depth, expected.depth, cv::NORM_INF) != 0.0) ++mismatches;
        }
    };
    std::thread a(run, std::cref(frameA), std::cref(expectedA));
    std::thread b(run, std::cref(frameB), std::cref(expectedB));
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(MLDepthModelManagerTest, OneSharedInstancePerRuntime) {
    EXPECT_EQ(MLDepthModelManager::shared(), MLDepthModelManager::shared());
    EXPECT_EQ(depthSmallSize(), cv::Size2d(74, 42));
    EXPECT_EQ(depthInputSize(), cv::Size2d(518, 294));
    drain();
}

TEST_F(MLDepthModelManagerTest, AMissingNetworkFileStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto empty = home_.path() / "no-resources";
    std::filesystem::create_directories(empty);
    Bundle::setResourcesDirectoryForTesting(empty);
    // A clean failure status, not an abort with a core dump.
    EXPECT_EXIT(DepthAnythingV2float16::modelURL(), testing::ExitedWithCode(EXIT_FAILURE),
                "The resource DepthAnythingV2float16.onnx is missing");
    Bundle::setResourcesDirectoryForTesting({});
}

}  // namespace
