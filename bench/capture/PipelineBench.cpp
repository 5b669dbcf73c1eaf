// Frames per second and per-frame latency from capture to the view, through
// the recorder and the frame player on the real runtime, for the synthetic
// source and for the X server's screen (when DISPLAY is set, e.g. under
// Xvfb), with the shipped network and with the simulated one. The baseline
// is a copy of one captured frame, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "support/FramesInFlight.h"
#include "support/MeasuredWindow.h"
#include "capture/QXDepthVideoPlayer.h"
#include "capture/ScreenRecorder.h"
#include "capture/StereoPairView.h"
#include "depth/FrameBufferPool.h"
#include "depth/MLDepthModelManager.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/Platform.h"
#include "platform/sim/CaptureServiceSim.h"
#include "platform/sim/DepthNetworkSim.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/SystemInfoSimulated.h"
#include "platform/sim/SystemLogRecorder.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "services/MainWindowToast.h"
#include "services/QXPreferences.h"

namespace {

constexpr double kWarmUpSeconds = 1.0;
constexpr double kMeasuredSeconds = 3.0;
constexpr double kModelLoadTimeout = 30.0;
// Set by main from the run's arguments.
MeasuredWindow gWindow(0, nullptr);

// A view in a window, either of a size not known (each frame is converted
// at the size it was captured at) or as the program's on the glasses in 3D
// (each eye 1920 x 1080, the size frames are converted at).
class ShownView final : public StereoPairView {
public:
    explicit ShownView(cv::Size eye) : eye_(eye) {}
    void setLeftCIImage(std::optional<cv::Mat>) override {}
    void setRightCIImage(std::optional<cv::Mat>) override {}
    void setOrientation(std::uint32_t) override {}
    bool hasSuperview() const override { return true; }
    cv::Size eyeSize() const override { return eye_; }

private:
    cv::Size eye_;
};

class ShownViews final : public StereoPairViewFactory {
public:
    explicit ShownViews(cv::Size eye) : eye_(eye) {}
    std::shared_ptr<StereoPairView> makeView() override { return std::make_shared<ShownView>(eye_); }

private:
    cv::Size eye_;
};

const cv::Size kGlassesEye(1920, 1080);

enum Source { synthetic = 0, xserver = 1 };
enum Network { shipped = 0, simulated = 1 };

void BM_CaptureToView(benchmark::State& state) {
    const auto source = Source(state.range(0));
    const auto network = Network(state.range(1));
    const cv::Size eye = state.range(2) ? kGlassesEye : cv::Size();
    if (source == xserver && !std::getenv("DISPLAY")) {
        state.SkipWithError("no X server (DISPLAY is not set)");
        return;
    }
    // As in the program: frame-sized images, OpenCV's own included, come
    // from the frame pool, which the frame player sizes from the frames.
    FrameBufferPool::installAsDefault();
    const double warmUp = gWindow.seconds(kWarmUpSeconds, 0.2);
    const double measured = gWindow.seconds(kMeasuredSeconds, 0.3);
    for (auto _ : state) {
        auto runtime = rt::Runtime::createReal();
        platform::install<platform::SystemLog>(std::make_shared<platform::SystemLogRecorder>());
        platform::install<platform::CrashReporter>(std::make_shared<platform::CrashReporterRecorder>());
        platform::install<platform::SystemInfo>(std::make_shared<platform::SimulatedSystemInfo>());
        platform::install<AnalyticsEvents>(std::make_shared<DroppingAnalyticsEvents>());
        platform::install<MainWindowToast>(std::make_shared<NoMainWindowToast>());
        platform::install<StereoPairViewFactory>(std::make_shared<ShownViews>(eye));
        if (network == simulated)
            platform::install<platform::DepthNetworkLoader>(std::make_shared<platform::SimulatedDepthNetworkLoader>());
        else
            platform::install<platform::DepthNetworkLoader>(platform::makeDepthNetworkLoaderOpenCV());
        if (source == synthetic) {
            auto server = std::make_shared<platform::DisplayServerSim>();
            auto glasses = server->addDisplay(platform::DisplayServerSim::glassesDisplay());
            server->setDisplaySize(glasses, platform::DisplayServerSim::kGlassesWidth3D,
                                   platform::DisplayServerSim::kGlassesHeight);
            platform::install<platform::DisplayServer>(server);
            platform::install<platform::CaptureService>(std::make_shared<platform::CaptureServiceSim>(server));
        } else {
            platform::install<platform::DisplayServer>(platform::makeDisplayServerX11());
            platform::install<platform::CaptureService>(platform::makeCaptureServiceX11());
        }

        std::shared_ptr<QXDepthVideoPlayer> player;
        std::shared_ptr<ScreenRecorder> recorder;
        std::map<const void*, double> captured;
        int shown = 0;
        double latencyTotal = 0;
        double measuringSince = -1;
        FramesInFlight underWay;
        auto& main = runtime->main();
        main.async([&] {
            QXPreferences::shared()->setAi3DMode(AI3DMode::game);
            MLDepthModelManager::shared();
        });
        const double loadDeadline = runtime->clock().uptime() + kModelLoadTimeout;
        std::function<void()> waitForModel = [&] {
            if (!MLDepthModelManager::shared()->isModelLoaded() && runtime->clock().uptime() < loadDeadline)
                return main.asyncAfter(0.05, waitForModel);
            player = QXDepthVideoPlayer::make(*platform::use<StereoPairViewFactory>());
            recorder = std::make_shared<ScreenRecorder>(platform::use<platform::CaptureService>(), nullptr);
            recorder->frameUpdateBlock = [&](const CapturedFrame& frame) {
                const double now = runtime->clock().uptime();
                const void* key = frame.imageBuffer.get();
                captured[key] = now;
                player->renderFrame(frame.imageBuffer, underWay.track([&, buffer = frame.imageBuffer, key] {
                    const double done = runtime->clock().uptime();
                    if (player->lastRenderedPixelBuffer() == buffer && measuringSince >= 0 &&
                        captured[key] >= measuringSince) {
                        ++shown;
                        latencyTotal += done - captured[key];
                    }
                    captured.erase(key);
                }));
            };
            recorder->start();
            // The first second warms up; then the frames are counted.
            main.asyncAfter(warmUp, [&] { measuringSince = runtime->clock().uptime(); });
            main.asyncAfter(warmUp + measured, [&] {
                recorder->stop([&] { underWay.whenAllBack(main, [&] { runtime->stopMainLoop(); }); });
            });
        };
        main.async(waitForModel);
        runtime->runMainLoop();
        underWay.reportLost(state);
        state.SetIterationTime(measured);
        state.counters["fps"] = shown / measured;
        state.counters["latency_ms"] = shown ? latencyTotal / shown * 1000.0 : 0.0;
        state.counters["model_loaded"] = MLDepthModelManager::shared()->isModelLoaded() ? 1 : 0;
        player.reset();
        recorder.reset();
        runtime->drainMainQueue();
    }
}
BENCHMARK(BM_CaptureToView)
    ->ArgsProduct({{synthetic, xserver}, {shipped, simulated}, {0, 1}})
    ->ArgNames({"xserver", "simulated_network", "glasses_eye"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The baseline: one copy of a frame of the size the glasses' display is captured at.
void BM_FrameCopy(benchmark::State& state) {
    cv::Mat source(2160, 7680, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    cv::Mat target(source.size(), source.type());
    for (auto _ : state) {
        std::memcpy(target.data, source.data, source.total() * source.elemSize());
        benchmark::DoNotOptimize(target.data);
    }
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    gWindow = MeasuredWindow(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return FramesInFlight::anyLost() ? 1 : 0;
}
