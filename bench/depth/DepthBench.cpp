// The per-frame cost of the 2D-to-3D conversion on a 1920 x 1080 frame: each
// stage, the whole path without the network, and the shipped network alone.
// After the usual report, a table gives each result's time over that of
// copying the same frame, timed inside every iteration of the same benchmark
// with the benchmark's clock paused, so the two see the same load (medians of
// the repetitions). OpenCV runs on two threads: the goal is that the path
// without the network fits one 60-per-second slot (16.7 ms) on two cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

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
#include "depth/FrameBufferPool.h"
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
class CannedDepthNetwork final : public platform::DepthNetwork,
                                 public platform::DepthNetworkLoader,
                                 public std::enable_shared_from_this<CannedDepthNetwork> {
public:
    platform::DepthResult<std::shared_ptr<const platform::DepthFeatureProvider>> prediction(
        const platform::DepthFeatureProvider&) override {
        return std::shared_ptr<const platform::DepthFeatureProvider>(
            std::make_shared<platform::DepthFeatureDictionary>(std::map<std::string, cv::Mat>{{"depth", rawDepth()}}));
    }
    platform::DepthResult<std::shared_ptr<platform::DepthNetwork>> load(const std::filesystem::path&,
                                                                        platform::DepthComputeUnits) override {
        return std::shared_ptr<platform::DepthNetwork>(shared_from_this());
    }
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

std::shared_ptr<platform::DepthNetworkLoader> cannedLoader() { return std::make_shared<CannedDepthNetwork>(); }

// One copy of the frame per iteration of a stage, timed on its own while the
// stage's clock is paused; its median becomes the benchmark's "copy_ms"
// counter, the baseline that stage's ratio is taken against.
class CopyBeside {
public:
    void measure(benchmark::State& state) {
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        frame().copyTo(copy_);
        benchmark::DoNotOptimize(copy_.data);
        benchmark::ClobberMemory();
        times_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.ResumeTiming();
    }
    void report(benchmark::State& state) {
        if (times_.empty()) return;
        auto middle = times_.begin() + static_cast<std::ptrdiff_t>(times_.size() / 2);
        std::nth_element(times_.begin(), middle, times_.end());
        state.counters["copy_ms"] = *middle;
    }

private:
    cv::Mat copy_{kFrameSize, CV_8UC4};
    std::vector<double> times_;
};

void CopyFrame(benchmark::State& state) {
    cv::Mat copy(kFrameSize, CV_8UC4);
    for (auto _ : state) {
        frame().copyTo(copy);
        benchmark::DoNotOptimize(copy.data);
    }
}

void NetworkInputScale(benchmark::State& state) {
    cv::Mat input(294, 518, CV_8UC4);
    CopyBeside copy;
    for (auto _ : state) {
        copy.measure(state);
        cv::resize(frame(), input, input.size(), 0, 0, cv::INTER_LINEAR);
    }
    copy.report(state);
}

void DepthRatio(benchmark::State& state) {
    cv::Mat raw16;
    rawDepth().convertTo(raw16, CV_16F);
    auto calculator = DepthRatioCalculator::make();
    CopyBeside copy;
    for (auto _ : state) {
        copy.measure(state);
        cv::Mat wide, small, small16;
        raw16.convertTo(wide, CV_32F);
        cv::resize(wide, small, cv::Size(74, 42), 0, 0, cv::INTER_AREA);
        small.convertTo(small16, CV_16F);
        auto equalized = equalizeHistogram(small16);
        benchmark::DoNotOptimize(calculator->weightedDepthRatio(small16, *equalized));
    }
    copy.report(state);
}

void DepthFilterChain(benchmark::State& state) {
    CopyBeside copy;
    for (auto _ : state) {
        copy.measure(state);
        cv::Mat corrected = applyRatio(rawDepth(), 1.2f);
        benchmark::DoNotOptimize(applyDepthFilters(corrected, 2, 1).data);
    }
    copy.report(state);
}

void DepthToFrameSize(benchmark::State& state) {
    CopyBeside copy;
    for (auto _ : state) {
        copy.measure(state);
        benchmark::DoNotOptimize(resized(rawDepth(), kFrameSize.width, kFrameSize.height).data);
    }
    copy.report(state);
}

void StereoPair(benchmark::State& state) {
    const cv::Mat depth = resized(rawDepth(), kFrameSize.width, kFrameSize.height);
    CopyBeside copy;
    for (auto _ : state) {
        copy.measure(state);
        auto pair = createStereoImage(frame(), depth);
        benchmark::DoNotOptimize(pair.first.data);
    }
    copy.report(state);
}

void BlackRowCount(benchmark::State& state) {
    BlackEdgeChecker checker;
    CopyBeside copy;
    for (auto _ : state) {
        copy.measure(state);
        benchmark::DoNotOptimize(checker.countBlackRows(frame()));
    }
    copy.report(state);
}

void BlackBarCrop(benchmark::State& state) {
    CopyBeside copy;
    for (auto _ : state) {
        copy.measure(state);
        benchmark::DoNotOptimize(cropPixelBuffer(frame(), 140, 37));
    }
    copy.report(state);
}

void PredictDepthWithoutNetwork(benchmark::State& state) {
    Conversion conversion(cannedLoader());
    CopyBeside copy;
    for (auto _ : state) {
        copy.measure(state);
        benchmark::DoNotOptimize(conversion.manager->predictDepth(frame()));
    }
    copy.report(state);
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
    CopyBeside copy;
    cv::Size timedSize;
    for (auto _ : state) {
        copy.measure(state);
        checker.check(frame());
        cv::Mat image = frame();
        if (const auto bar = checker.reportedHeight(); bar > 0)
            if (auto cropped = cropPixelBuffer(frame(), bar, 37)) image = *cropped;
        // Every timed frame must be of one size, or the figure would depend
        // on how many iterations ran.
        if (timedSize.empty()) timedSize = image.size();
        if (image.size() != timedSize) {
            state.SkipWithError("the timed frames changed size");
            break;
        }
        auto result = conversion.manager->predictDepth(image);
        const auto& prediction = std::get<std::optional<MLDepthModelManager::Prediction>>(result);
        auto pair = createStereoImage(prediction->frame, prediction->depth);
        benchmark::DoNotOptimize(pair.second.data);
    }
    copy.report(state);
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
    CopyBeside copy;
    for (auto _ : state) {
        copy.measure(state);
        benchmark::DoNotOptimize(network->prediction(input));
    }
    copy.report(state);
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
                const auto copy = run.counters.find("copy_ms");
                if (copy != run.counters.end()) copies_[name] = copy->second.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // Each stage over the copy timed beside it; the copy over itself.
        std::printf("\n%-28s %10s %10s %8s\n", "stage (1920x1080)", "ms", "copy ms", "x copy");
        for (const std::string& name : order_) {
            const double copy = name == "CopyFrame" ? times_[name] : copies_[name];
            if (copy <= 0) continue;
            std::printf("%-28s %10.3f %10.3f %8.2f\n", name.c_str(), times_[name], copy, times_[name] / copy);
        }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> copies_;
    std::vector<std::string> order_;
};
}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(kThreads);
    // The test picture and the canned depth are made before anything is
    // timed; the first benchmark would otherwise pay for them.
    frame();
    rawDepth();
    // As in the program: frame-sized images come from the frame pool, which
    // keeps spares while frames of this size are being converted.
    FrameBufferPool::installAsDefault();
    FrameBufferPool::shared().sizeForFrame(frame().size());
    // The copy on its own as well, for the table.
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
