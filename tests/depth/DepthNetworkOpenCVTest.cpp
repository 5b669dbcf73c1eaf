/*
 * Loads the network file with the OpenCV-based loader and runs it for real, first directly and
 * then through MLDepthModelManager, from full frames to stereo pairs. The fixture installs that
 * loader in the platform registry before each test body, so code that asks the registry for a
 * DepthNetworkLoader gets it. Picture-dependent checks run only when the file carries a marker in
 * its first bytes. Missing and non-network files must come back as errors.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "DepthTestSupport.h"
#include "platform/linux/LinuxBackends.h"
#include "depth/MLDepthModelManager.h"
#include "depth/StereoShift.h"

namespace {

// True for the network scripts/make_depth_model.py made.
bool isGeneratedNetwork(const std::filesystem::path& url) {
    // Reads at most the first 256 bytes; a shorter or missing file leaves the rest as zero bytes,
    // so only a marker within those bytes is found.
    std::ifstream in(url, std::ios::binary);
    std::string head(256, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return head.find("stereovane-make-depth-model") != std::string::npos;
}

// The shipped network, run for real with OpenCV DNN.
class DepthNetworkOpenCVTest : public depthtest::DepthTest {
protected:
    // Installing in the constructor makes the loader available before any test body asks the
    // registry for one.
    DepthNetworkOpenCVTest() { platform::install<platform::DepthNetworkLoader>(platform::makeDepthNetworkLoaderOpenCV()); }

    std::shared_ptr<platform::DepthNetwork> load(const std::filesystem::path& url) {
        // Loading yields either a network or an error; an error is recorded as a non-fatal failure
        // and nullptr returned, which the caller's ASSERT then stops on.
        auto loaded = platform::use<platform::DepthNetworkLoader>()->load(url, platform::DepthComputeUnits::cpuAndNeuralEngine);
        if (auto* error = std::get_if<platform::DepthNetworkError>(&loaded)) {
            ADD_FAILURE() << error->description;
            return nullptr;
        }
        return std::get<std::shared_ptr<platform::DepthNetwork>>(loaded);
    }
};

TEST_F(DepthNetworkOpenCVTest, TheShippedNetworkGivesADepthMapOfItsInputSize) {
    auto network = load(DepthAnythingV2float16::modelURL());
    ASSERT_TRUE(network);
    // A 518 by 294 BGRA picture, dark on the left and bright from column 259; the depth map must
    // come back at this size, one float channel, with values within 0 to 1.
    cv::Mat image(294, 518, CV_8UC4, cv::Scalar(40, 40, 40, 255));
    image.colRange(259, 518).setTo(cv::Scalar(230, 230, 230, 255));  // a bright right half
    auto result = network->prediction(DepthAnythingV2float16Input(image));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const platform::DepthFeatureProvider>>(result));
    auto depth = std::get<std::shared_ptr<const platform::DepthFeatureProvider>>(result)->featureValue("depth");
    ASSERT_TRUE(depth.has_value());
    EXPECT_EQ(depth->size(), cv::Size(518, 294));
    EXPECT_EQ(depth->type(), CV_32FC1);
    double low = 0, high = 0;
    cv::minMaxLoc(*depth, &low, &high);
    EXPECT_GE(low, 0.0);
    EXPECT_LE(high, 1.0);
    if (isGeneratedNetwork(DepthAnythingV2float16::modelURL())) {
        // What the stand-in network computes; a real model put in its place
        // sees this picture its own way.
        EXPECT_GT(depth->at<float>(290, 10), depth->at<float>(5, 10)) << "the bottom is nearer";
        EXPECT_GT(depth->at<float>(150, 400), depth->at<float>(150, 100)) << "brighter is nearer";
    }
}

TEST_F(DepthNetworkOpenCVTest, TheManagerConvertsFullSizeFramesWithTheRealNetwork) {
    auto manager = std::make_shared<MLDepthModelManager>();
    // Output printed while drain runs is captured and thrown away; the model must be loaded once
    // drain returns.
    testing::internal::CaptureStdout();
    drain();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(manager->isModelLoaded());
    // A 1920 by 1080 frame keeps its size, while a 2560 by 1440 frame comes back at 1920 by 1080
    // in both depth and frame.
    for (auto [size, expected] : {std::pair{cv::Size(1920, 1080), cv::Size(1920, 1080)},
                                  std::pair{cv::Size(2560, 1440), cv::Size(1920, 1080)}}) {
        SCOPED_TRACE(testing::Message() << size);
        auto result = manager->predictDepth(depthtest::patternFrame(size.width, size.height));
        auto* prediction = std::get_if<std::optional<MLDepthModelManager::Prediction>>(&result);
        ASSERT_TRUE(prediction && prediction->has_value());
        EXPECT_EQ((*prediction)->depth.size(), expected);
        EXPECT_EQ((*prediction)->frame.size(), expected);
        auto [left, right] = createStereoImage((*prediction)->frame, (*prediction)->depth);
        EXPECT_EQ(left.size(), expected);
        // A nonzero largest difference shows the two views built from the frame and its depth are
        // not identical.
        EXPECT_GT(cv::norm(left, right, cv::NORM_INF), 0.0) << "the two eyes differ";
    }
}

TEST_F(DepthNetworkOpenCVTest, FilesThatAreNotANetworkAreErrors) {
    auto loader = platform::makeDepthNetworkLoaderOpenCV();
    // A path that does not exist yields a DepthNetworkError.
    auto missing = loader->load(home_.path() / "none.onnx", platform::DepthComputeUnits::all);
    EXPECT_TRUE(std::holds_alternative<platform::DepthNetworkError>(missing));
    const auto garbage = home_.path() / "garbage.onnx";
    // A file holding plain text is also rejected with an error.
    std::ofstream(garbage) << "not a network";
    EXPECT_TRUE(std::holds_alternative<platform::DepthNetworkError>(loader->load(garbage, platform::DepthComputeUnits::all)));
}

}  // namespace
