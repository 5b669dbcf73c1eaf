// The per-frame cost of the 2D-to-3D conversion on a 1920 x 1080 frame: each
// stage, the whole path without the network, and the shipped network alone.
// Each result carries x_copy, its time over that of copying the same frame
// (measured first, in the same run); it is a plain ratio, though the library
// prints an "s" after it. OpenCV runs on two threads: the goal is
// that the path without the network fits one 60-per-second slot (16.7 ms)
// on two cores.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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
const cv::Size kFrameSize(1920, 1080);

double gCopySeconds = 0.0;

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

void reportAgainstCopy(benchmark::State& state) {
    if (gCopySeconds > 0.0)
        state.counters["x_copy"] = benchmark::Counter(gCopySeconds * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
    reportAgainstCopy(state);
}

void NetworkInputScale(benchmark::State& state) {
    cv::Mat input(294, 518, CV_8UC4);
    for (auto _ : state) cv::resize(frame(), input, input.size(), 0, 0, cv::INTER_LINEAR);
    reportAgainstCopy(state);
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
    reportAgainstCopy(state);
}

void DepthFilterChain(benchmark::State& state) {
    for (auto _ : state) {
        cv::Mat corrected = applyRatio(rawDepth(), 1.2f);
        benchmark::DoNotOptimize(applyDepthFilters(corrected, 2, 1).data);
    }
    reportAgainstCopy(state);
}

void DepthToFrameSize(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(resized(rawDepth(), kFrameSize.width, kFrameSize.height).data);
    reportAgainstCopy(state);
}

void StereoPair(benchmark::State& state) {
    const cv::Mat depth = resized(rawDepth(), kFrameSize.width, kFrameSize.height);
    for (auto _ : state) {
        auto pair = createStereoImage(frame(), depth);
        benchmark::DoNotOptimize(pair.first.data);
    }
    reportAgainstCopy(state);
}

void BlackRowCount(benchmark::State& state) {
    BlackEdgeChecker checker;
    for (auto _ : state) benchmark::DoNotOptimize(checker.countBlackRows(frame()));
    reportAgainstCopy(state);
}

void BlackBarCrop(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(cropPixelBuffer(frame(), 140, 37));
    reportAgainstCopy(state);
}

void PredictDepthWithoutNetwork(benchmark::State& state) {
    Conversion conversion(cannedLoader());
    for (auto _ : state) benchmark::DoNotOptimize(conversion.manager->predictDepth(frame()));
    reportAgainstCopy(state);
}

// Everything a movie frame goes through except the network: the black-bar
// check and crop, the depth correction and scaling, and both eyes.
void PerFramePathWithoutNetwork(benchmark::State& state) {
    Conversion conversion(cannedLoader());
    BlackEdgeChecker checker;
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
    reportAgainstCopy(state);
}

void ShippedNetwork(benchmark::State& state) {
    auto loader = platform::DepthNetworkLoader::makeDefault();
    Conversion conversion(loader);
    auto loaded = loader->load(DepthAnythingV2float16::modelURL(), platform::DepthComputeUnits::cpuAndNeuralEngine);
    if (!std::holds_alternative<std::shared_ptr<platform::DepthNetwork>>(loaded)) {
        state.SkipWithError("the shipped network did not load");
        return;
    }
    auto network = std::get<std::shared_ptr<platform::DepthNetwork>>(loaded);
    const DepthAnythingV2float16Input input(networkInput());
    for (auto _ : state) benchmark::DoNotOptimize(network->prediction(input));
    reportAgainstCopy(state);
}

}  // namespace

BENCHMARK(CopyFrame)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NetworkInputScale)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DepthRatio)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DepthFilterChain)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DepthToFrameSize)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StereoPair)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BlackRowCount)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BlackBarCrop)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PredictDepthWithoutNetwork)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PerFramePathWithoutNetwork)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ShippedNetwork)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    cv::setNumThreads(kThreads);
    // The baseline every result is compared with: copying the frame.
    cv::Mat copy(kFrameSize, CV_8UC4);
    constexpr int kCopies = 200;
    frame().copyTo(copy);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCopies; ++i) frame().copyTo(copy);
    gCopySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kCopies;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
