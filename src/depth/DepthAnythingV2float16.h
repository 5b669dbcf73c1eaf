#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <opencv2/core.hpp>

#include "platform/DepthNetwork.h"

// How the network is to be run.
struct MLModelConfiguration {
    platform::DepthComputeUnits computeUnits = platform::DepthComputeUnits::all;
};

// The input of the depth network: the frame scaled to 518 x 294.
class DepthAnythingV2float16Input final : public platform::DepthFeatureProvider {
public:
    explicit DepthAnythingV2float16Input(cv::Mat image) : image(std::move(image)) {}
    cv::Mat image;

    std::set<std::string> featureNames() const override { return {"image"}; }
    std::optional<cv::Mat> featureValue(const std::string& name) const override {
        if (name == "image") return image;
        return std::nullopt;
    }
};

// What a prediction gave; the depth is the feature "depth".
class DepthAnythingV2float16Output final : public platform::DepthFeatureProvider {
public:
    explicit DepthAnythingV2float16Output(std::shared_ptr<const platform::DepthFeatureProvider> provider)
        : provider(std::move(provider)) {}
    std::shared_ptr<const platform::DepthFeatureProvider> provider;

    std::set<std::string> featureNames() const override { return provider->featureNames(); }
    std::optional<cv::Mat> featureValue(const std::string& name) const override {
        return provider->featureValue(name);
    }
};

// The monocular depth network the program ships as
// resources/DepthAnythingV2float16.onnx.
class DepthAnythingV2float16 {
public:
    static constexpr const char* kResourceName = "DepthAnythingV2float16";
    static constexpr const char* kResourceExtension = "onnx";

    // The network file among the program's resources. The network is a
    // required part of the program: without it the program stops.
    static std::filesystem::path modelURL();

    // Loads the network with the platform's depth-network service.
    static platform::DepthResult<std::unique_ptr<DepthAnythingV2float16>> make(
        platform::DepthNetworkLoader& loader, const MLModelConfiguration& configuration);

    explicit DepthAnythingV2float16(std::shared_ptr<platform::DepthNetwork> model) : model(std::move(model)) {}
    std::shared_ptr<platform::DepthNetwork> model;

    platform::DepthResult<DepthAnythingV2float16Output> prediction(const DepthAnythingV2float16Input& input) const;
};
