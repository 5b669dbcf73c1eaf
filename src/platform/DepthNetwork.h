#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include <opencv2/core.hpp>

// The monocular depth network: one colour image "image" in, one depth map
// "depth" out. The Linux backend runs an ONNX file with OpenCV DNN; the
// simulated one computes a deterministic depth from the picture.
namespace platform {

// Where the network may run. Only the CPU exists on this platform; the value
// is kept so a configuration says what it asked for.
enum class DepthComputeUnits { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

struct DepthNetworkError {
    std::string description;
};

template <class T>
using DepthResult = std::variant<T, DepthNetworkError>;

// The named values of one prediction. Images are 8-bit, four channels in the
// captured frames' order (blue, green, red, alpha); depth maps are one 32-bit
// float a pixel.
class DepthFeatureProvider {
public:
    virtual ~DepthFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    virtual std::optional<cv::Mat> featureValue(const std::string& name) const = 0;
};

class DepthFeatureDictionary final : public DepthFeatureProvider {
public:
    explicit DepthFeatureDictionary(std::map<std::string, cv::Mat> values) : values_(std::move(values)) {}
    std::set<std::string> featureNames() const override {
        std::set<std::string> names;
        for (const auto& [name, value] : values_) names.insert(name);
        return names;
    }
    std::optional<cv::Mat> featureValue(const std::string& name) const override {
        auto it = values_.find(name);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, cv::Mat> values_;
};

// A loaded network. A prediction runs synchronously on the calling thread;
// calls from several threads are serialised by the backend.
class DepthNetwork {
public:
    virtual ~DepthNetwork() = default;
    virtual DepthResult<std::shared_ptr<const DepthFeatureProvider>> prediction(const DepthFeatureProvider& input) = 0;
};

class DepthNetworkLoader {
public:
    virtual ~DepthNetworkLoader() = default;
    virtual DepthResult<std::shared_ptr<DepthNetwork>> load(const std::filesystem::path& url,
                                                            DepthComputeUnits computeUnits) = 0;
};

}  // namespace platform
