// The per-frame cost of the 2D-to-3D conversion on a 1920 x 1080 frame: each
// stage, the whole path without the network, and the shipped network alone.
// After the usual report, a table gives each result's time over that of
// copying the same frame, the CopyFrame benchmark of the same run (medians
// of the repetitions). OpenCV runs on two threads: the goal is that the path
// without the network fits one 60-per-second slot (16.7 ms) on two cores.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/linux/LinuxBackends.h"
#include "depth/BlackEdgeChecker.h"
#include "depth/DepthFilters.h"
#include "depth/DepthRatioCalculator.h"
#include "depth/MLDepthModelManager.h"
#include "depth/PixelBufferOperations.h"
#include "depth/StereoShift.h"
#include "platform/Platform.h"
#include "platform/sim/DepthNetworkSim.h"
#include "platform/sim/SystemLogRecorder.h"
#include "runtime/Runtime.h"

namespace {

constexpr int kThreads = 2;
constexpr int kRepetitions = 3;
const cv::Size kFrameSize(1920, 1080);

// A letterboxed test picture: gradients and stripes between two black bars.
cv::Mat makeFrame() {
    cv::Mat frame(kFrameSize, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    for (int y = 140; y < kFrameSize.height - 140; ++y) {
        auto* row = frame.ptr<cv::Vec4b>(y);
        for (int x = 0; x < kFrameSize.width; ++x)
            row[x] = cv::Vec4b(static_cast<uchar>(x / 8), static_cast<uchar>(y / 4), static_cast<uchar>((x / 40) % 2 * 200), 255);
    }
    return frame;
}

const cv::Mat& frame() {
    static const cv::Mat f = makeFrame();
    return f;
}

cv::Mat networkInput() {
    cv::Mat input;
    cv::resize(frame(), input, cv::Size(518, 294), 0, 0, cv::INTER_LINEAR);
    return input;
}

const cv::Mat& rawDepth() {
    static const cv::Mat depth = platform::SimulatedDepthNetworkLoader::defaultDepth(networkInput());
    return depth;
}

// A network that answers at once with a depth map made beforehand, so the
// path around the network is measured alone.
class CannedDepthNetwork final : public platform::DepthNetwork, public platform::DepthNetworkLoader {
public:
    platform::DepthResult<std::shared_ptr<const platform::DepthFeatureProvider>> prediction(
        const platform::DepthFeatureProvider&) override {
        return std::shared_ptr<const platform::DepthFeatureProvider>(
            std::make_shared<platform::DepthFeatureDictionary>(std::map<std::string, cv::Mat>{{"depth", rawDepth()}}));
    }
    platform::DepthResult<std::shared_ptr<platform::DepthNetwork>> load(const std::filesystem::path&,
                                                                        platform::DepthComputeUnits) override {
        return std::shared_ptr<platform::DepthNetwork>(shared_from_this_);
    }
    std::shared_ptr<CannedDepthNetwork> shared_from_this_;
};

// A runtime with a manager whose network has loaded.
struct Conversion {
    std::unique_ptr<rt::Runtime> runtime = rt::Runtime::createVirtual();
    std::shared_ptr<MLDepthModelManager> manager;

    explicit Conversion(std::shared_ptr<platform::DepthNetworkLoader> loader) {
        platform::install<platform::SystemLog>(std::make_shared<platform::SystemLogRecorder>());
        platform::install<platform::CrashReporter>(std::make_shared<platform::CrashReporterRecorder>());
        platform::install<platform::DepthNetworkLoader>(std::move(loader));
        manager = std::make_shared<MLDepthModelManager>();
        runtime->runUntilIdle();
    }
};

std::shared_ptr<platform::DepthNetworkLoader> cannedLoader() {
    auto canned = std::make_shared<CannedDepthNetwork>();
    canned->shared_from_this_ = canned;
    return canned;
}

void CopyFrame(benchmark::State& state) {
    cv::Mat copy(kFrameSize, CV_8UC4);
    for (auto _ : state) {
        frame().copyTo(copy);
        benchmark::DoNotOptimize(copy.data);
    }
}

void NetworkInputScale(benchmark::State& state) {
    cv::Mat input(294, 518, CV_8UC4);
    for (auto _ : state) cv::resize(frame(), input, input.size(), 0, 0, cv::INTER_LINEAR);
}

void DepthRatio(benchmark::State& state) {
    cv::Mat raw16;
    rawDepth().convertTo(raw16, CV_16F);
    auto calculator = DepthRatioCalculator::make();
    for (auto _ : state) {
        cv::Mat wide, small, small16;
        raw16.convertTo(wide, CV_32F);
        cv::resize(wide, small, cv::Size(74, 42), 0, 0, cv::INTER_AREA);
        small.convertTo(small16, CV_16F);
        auto equalized = equalizeHistogram(small16);
        benchmark::DoNotOptimize(calculator->weightedDepthRatio(small16, *equalized));
    }
}

void DepthFilterChain(benchmark::State& state) {
    for (auto _ : state) {
        cv::Mat corrected = applyRatio(rawDepth(), 1.2f);
        benchmark::DoNotOptimize(applyDepthFilters(corrected, 2, 1).data);
    }
}

void DepthToFrameSize(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(resized(rawDepth(), kFrameSize.width, kFrameSize.height).data);
}

void StereoPair(benchmark::State& state) {
    const cv::Mat depth = resized(rawDepth(), kFrameSize.width, kFrameSize.height);
    for (auto _ : state) {
        auto pair = createStereoImage(frame(), depth);
        benchmark::DoNotOptimize(pair.first.data);
    }
}

void BlackRowCount(benchmark::State& state) {
    BlackEdgeChecker checker;
    for (auto _ : state) benchmark::DoNotOptimize(checker.countBlackRows(frame()));
}

void BlackBarCrop(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(cropPixelBuffer(frame(), 140, 37));
}

void PredictDepthWithoutNetwork(benchmark::State& state) {
    Conversion conversion(cannedLoader());
    for (auto _ : state) benchmark::DoNotOptimize(conversion.manager->predictDepth(frame()));
}

// Everything a movie frame goes through except the network: the black-bar
// check and crop, the depth correction and scaling, and both eyes. The
// checker reports the bars only once it has measured enough frames; it is
// fed those first, so that every timed frame is cropped alike and the figure
// does not depend on the iteration count.
void PerFramePathWithoutNetwork(benchmark::State& state) {
    Conversion conversion(cannedLoader());
    BlackEdgeChecker checker;
    for (int i = 0; i < 1000 && checker.reportedHeight() == 0; ++i) checker.check(frame());
    if (checker.reportedHeight() == 0) {
        state.SkipWithError("the checker never reported the bars");
        return;
    }
    for (auto _ : state) {
        checker.check(frame());
        cv::Mat image = frame();
        if (const auto bar = checker.reportedHeight(); bar > 0)
            if (auto cropped = cropPixelBuffer(frame(), bar, 37)) image = *cropped;
        auto result = conversion.manager->predictDepth(image);
        const auto& prediction = std::get<std::optional<MLDepthModelManager::Prediction>>(result);
        auto pair = createStereoImage(prediction->frame, prediction->depth);
        benchmark::DoNotOptimize(pair.second.data);
    }
}

void ShippedNetwork(benchmark::State& state) {
    auto loader = platform::makeDepthNetworkLoaderOpenCV();
    Conversion conversion(loader);
    auto loaded = loader->load(DepthAnythingV2float16::modelURL(), platform::DepthComputeUnits::cpuAndNeuralEngine);
    if (!std::holds_alternative<std::shared_ptr<platform::DepthNetwork>>(loaded)) {
        state.SkipWithError("the shipped network did not load");
        return;
    }
    auto network = std::get<std::shared_ptr<platform::DepthNetwork>>(loaded);
    const DepthAnythingV2float16Input input(networkInput());
    for (auto _ : state) benchmark::DoNotOptimize(network->prediction(input));
}

void registerStage(const char* name, void (*stage)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, stage)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
}

// Prints the usual table, then each benchmark's median time over the copy's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
                const std::string name = run.run_name.function_name;
                if (!times_.count(name)) order_.push_back(name);
                times_[name] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto copy = times_.find("CopyFrame");
        if (copy == times_.end() || copy->second <= 0) return;
        std::printf("\n%-28s %10s %8s\n", "stage (1920x1080)", "ms", "x copy");
        for (const std::string& name : order_) {
            std::printf("%-28s %10.3f %8.2f\n", name.c_str(), times_[name], times_[name] / copy->second);
        }
    }

private:
    std::map<std::string, double> times_;
    std::vector<std::string> order_;
};
}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(kThreads);
    // The test picture and the canned depth are made before anything is
    // timed; the first benchmark would otherwise pay for them.
    frame();
    rawDepth();
    // The copy first: every other result is divided by its time.
    registerStage("CopyFrame", CopyFrame);
    registerStage("NetworkInputScale", NetworkInputScale);
    registerStage("DepthRatio", DepthRatio);
    registerStage("DepthFilterChain", DepthFilterChain);
    registerStage("DepthToFrameSize", DepthToFrameSize);
    registerStage("StereoPair", StereoPair);
    registerStage("BlackRowCount", BlackRowCount);
    registerStage("BlackBarCrop", BlackBarCrop);
    registerStage("PredictDepthWithoutNetwork", PredictDepthWithoutNetwork);
    registerStage("PerFramePathWithoutNetwork", PerFramePathWithoutNetwork);
    registerStage("ShippedNetwork", ShippedNetwork);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
