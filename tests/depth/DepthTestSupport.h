#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/Platform.h"
#include "platform/sim/DepthNetworkSim.h"
#include "platform/sim/SystemInfoSimulated.h"
#include "platform/sim/SystemLogRecorder.h"
#include "support/TestWorld.h"

namespace depthtest {

// A virtual runtime with the simulated depth network and recorders in place
// of the system log and the crash reporter.
class DepthTest : public testsupport::WorldTest {
protected:
    DepthTest() {
        platform::install<platform::SystemInfo>(systemInfo);
        platform::install<platform::SystemLog>(systemLog);
        platform::install<platform::CrashReporter>(crashReporter);
        platform::install<platform::DepthNetworkLoader>(network);
    }

    // The texts logged with that type, in order.
    std::vector<std::string> logged(platform::LogType type) const {
        std::vector<std::string> texts;
        for (const auto& [t, text] : systemLog->entries())
            if (t == type) texts.push_back(text);
        return texts;
    }

    std::shared_ptr<platform::SimulatedSystemInfo> systemInfo = std::make_shared<platform::SimulatedSystemInfo>();
    std::shared_ptr<platform::SystemLogRecorder> systemLog = std::make_shared<platform::SystemLogRecorder>();
    std::shared_ptr<platform::CrashReporterRecorder> crashReporter =
        std::make_shared<platform::CrashReporterRecorder>();
    std::shared_ptr<platform::SimulatedDepthNetworkLoader> network =
        std::make_shared<platform::SimulatedDepthNetworkLoader>();
};

// A BGRA frame whose every pixel has its own colour, so a moved pixel can be
// told from its neighbours.
inline cv::Mat patternFrame(int width, int height) {
    cv::Mat frame(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uchar>(x * 7 + y), static_cast<uchar>(x * 13 + y * 3),
                                                  static_cast<uchar>(y * 5 + x), 255);
    return frame;
}

inline cv::Mat halfBuffer(const cv::Mat& values) {
    cv::Mat half;
    values.convertTo(half, CV_16F);
    return half;
}

}  // namespace depthtest
