#include "platform/linux/LinuxBackends.h"
#include <algorithm>
#include <mutex>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/DepthNetwork.h"
#include "runtime/LocalFile.h"

namespace platform {
namespace {

constexpr const char* kInputName = "image";
constexpr const char* kOutputName = "depth";

// Runs an ONNX export with OpenCV DNN on the CPU. The network takes RGB in
// 0..1, planar (1 x 3 x height x width), at the size of the image it is
// given; the depth comes back as 1 x height x width or 1 x 1 x height x width
// and its size is read from the result.
class OpenCVDepthNetwork final : public DepthNetwork {
public:
    explicit OpenCVDepthNetwork(cv::dnn::Net net) : net_(std::move(net)) {}

    DepthResult<std::shared_ptr<const DepthFeatureProvider>> prediction(const DepthFeatureProvider& input) override {
        auto image = input.featureValue(kInputName);
        if (!image || image->empty()) return DepthNetworkError{"the input \"image\" is missing"};
        cv::Mat rgb;
        if (image->type() == CV_8UC4) {
            cv::cvtColor(*image, rgb, cv::COLOR_BGRA2RGB);
        } else if (image->type() == CV_8UC3) {
            cv::cvtColor(*image, rgb, cv::COLOR_BGR2RGB);
        } else {
            return DepthNetworkError{"the input \"image\" is not an 8-bit colour image"};
        }
        try {
            cv::Mat blob = cv::dnn::blobFromImage(rgb, 1.0 / 255.0);
            cv::Mat output;
            {
                // A Net keeps its activations between calls: one forward pass at a time.
                std::lock_guard lock(mutex_);
                net_.setInput(blob, kInputName);
                output = net_.forward(kOutputName);
            }
            if (output.dims < 2 || output.type() != CV_32F)
                return DepthNetworkError{"the output \"depth\" is not a float map"};
            const int height = output.size[output.dims - 2];
            const int width = output.size[output.dims - 1];
            if (height <= 0 || width <= 0 || output.total() != static_cast<size_t>(height) * width)
                return DepthNetworkError{"the output \"depth\" holds more than one map"};
            cv::Mat depth = cv::Mat(height, width, CV_32F, output.ptr<float>()).clone();
            return std::shared_ptr<const DepthFeatureProvider>(
                std::make_shared<DepthFeatureDictionary>(std::map<std::string, cv::Mat>{{kOutputName, depth}}));
        } catch (const cv::Exception& error) {
            return DepthNetworkError{error.what()};
        }
    }

private:
    std::mutex mutex_;
    cv::dnn::Net net_;
};

class OpenCVDepthNetworkLoader final : public DepthNetworkLoader {
public:
    DepthResult<std::shared_ptr<DepthNetwork>> load(const std::filesystem::path& url,
                                                    DepthComputeUnits computeUnits) override {
        // Opened the safe way (a regular file only, never blocking on a
        // FIFO), then parsed from memory.
        const auto file = rt::localfile::read(url);
        if (file.status == rt::localfile::ReadResult::Status::Missing)
            return DepthNetworkError{"no network file at " + url.string()};
        if (file.status == rt::localfile::ReadResult::Status::Failed)
            return DepthNetworkError{"cannot read the network file " + url.string() + ": " + file.error};
        try {
            cv::dnn::Net net = cv::dnn::readNetFromONNX(file.bytes.data(), file.bytes.size());
            if (net.empty()) return DepthNetworkError{"the network file is empty: " + url.string()};
            const auto outputs = net.getUnconnectedOutLayersNames();
            if (std::find(outputs.begin(), outputs.end(), kOutputName) == outputs.end())
                return DepthNetworkError{"the network has no output \"depth\""};
            net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
            net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
            return std::shared_ptr<DepthNetwork>(std::make_shared<OpenCVDepthNetwork>(std::move(net)));
        } catch (const cv::Exception& exception) {
            return DepthNetworkError{exception.what()};
        }
    }
};

}  // namespace

std::shared_ptr<DepthNetworkLoader> makeDepthNetworkLoaderOpenCV() {
    return std::make_shared<OpenCVDepthNetworkLoader>();
}

}  // namespace platform
