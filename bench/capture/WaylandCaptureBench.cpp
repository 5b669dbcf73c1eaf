// Capture to view on a Wayland desktop at 60 fps: a window on the desktop's
// output changes colour at every refresh, so the compositor has a new
// frame each time; the desktop portal casts the output over PipeWire, the
// recorder hands each frame to the frame player, and the side-by-side view
// shows it, full screen on the glasses' display (an output at 3840x1080
// plugged as for simulated glasses). Run it inside the headless desktop of
// the Wayland tests:
//   scripts/wayland/session.sh build/bench/bench/capture/wayland_capture_bench
// Counters, over the measured seconds: arrival_fps (frames from PipeWire
// into the recorder), shown_fps (frames the view composed and showed),
// ratio_to_arrival (shown over arrived: 1 is every frame shown), cpu_ms_per_frame
// (the whole process's CPU time per frame shown) and damage_fps (the
// window's changes, what the compositor had to cast). The depth network is
// the simulated one: the capture and the view are what is measured.
#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "support/FramesInFlight.h"
#include "support/MeasuredWindow.h"
#include "capture/QXDepthVideoPlayer.h"
#include "capture/ScreenRecorder.h"
#include "capture/StereoPairView.h"
#include "depth/FrameBufferPool.h"
#include "depth/MLDepthModelManager.h"
#include "platform/CaptureService.h"
#include "platform/DisplayServer.h"
#include "platform/Platform.h"
#include "platform/VirtualDisplayFactory.h"
#include "platform/sim/DepthNetworkSim.h"
#include "platform/sim/DisplayServerSim.h"
#include "platform/sim/SystemInfoSimulated.h"
#include "platform/sim/SystemLogRecorder.h"
#include "platform/wayland/WaylandBackends.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "services/Bundle.h"
#include "services/MainWindowToast.h"
#include "services/QXPreferences.h"
#include "ui/QtMainLoop.h"
#include "ui/SBSFastView.h"

namespace {

constexpr double kWarmUpSeconds = 2.0;
constexpr double kMeasuredSeconds = 5.0;
// Set by main from the run's arguments.
MeasuredWindow gWindow(0, nullptr);
constexpr double kModelLoadTimeout = 30.0;
constexpr int kRefreshMilliseconds = 16;
// How long the glasses' output may take to reach Qt.
constexpr double kOutputTimeout = 5.0;

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A window that takes a new shade at every refresh.
class AnimatedWindow : public QWidget {
public:
    AnimatedWindow() {
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            ++changes;
            update();
        });
        timer_.start(kRefreshMilliseconds);
    }
    int changes = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x20, changes % 256, 0x80)); }

private:
    QTimer timer_;
};

QScreen* screenAt(int x) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().x() == x) return screen;
    return nullptr;
}

void BM_WaylandCaptureToView(benchmark::State& state) {
    if (QGuiApplication::platformName() != "wayland") {
        state.SkipWithError("not on a Wayland desktop: run it through scripts/wayland/session.sh");
        return;
    }
    FrameBufferPool::installAsDefault();
    const double warmUp = gWindow.seconds(kWarmUpSeconds, 0.5);
    const double measured = gWindow.seconds(kMeasuredSeconds, 0.5);
    for (auto _ : state) {
        auto runtime = rt::Runtime::createReal();
        QtMainLoop loop(*runtime);
        platform::install<platform::SystemLog>(std::make_shared<platform::SystemLogRecorder>());
        platform::install<platform::CrashReporter>(std::make_shared<platform::CrashReporterRecorder>());
        platform::install<platform::SystemInfo>(std::make_shared<platform::SimulatedSystemInfo>());
        platform::install<AnalyticsEvents>(std::make_shared<DroppingAnalyticsEvents>());
        platform::install<MainWindowToast>(std::make_shared<NoMainWindowToast>());
        platform::install<platform::DepthNetworkLoader>(std::make_shared<platform::SimulatedDepthNetworkLoader>());
        auto displays = platform::makeDisplayServerQtScreens();
        platform::install<platform::DisplayServer>(displays);
        auto views = std::make_shared<SBSFastViewFactory>(displays);
        platform::install<StereoPairViewFactory>(views);
        auto grant = std::make_shared<platform::ScreenCastGrant>(runtime->standardUserDefaults());
        platform::install<platform::CaptureService>(platform::makeCaptureServicePortal(displays, grant));

        // The desktop's output shows the animation; the glasses' output, the view.
        QScreen* desktop = QGuiApplication::primaryScreen();
        auto glasses = platform::plugMonitorSway(platform::DisplayServerSim::kGlassesProductName);
        platform::VirtualDisplaySettings settings;
        settings.modes = {{platform::DisplayServerSim::kGlassesWidth3D, platform::DisplayServerSim::kGlassesHeight, 60}};
        if (!glasses || !glasses->applySettings(settings)) {
            state.SkipWithError("no sway IPC to plug the glasses' output");
            return;
        }
        AnimatedWindow animation;
        animation.setScreen(desktop);
        animation.showFullScreen();
        const int glassesX = desktop->geometry().width();
        const double outputDeadline = runtime->clock().uptime() + kOutputTimeout;
        while (!screenAt(glassesX) && runtime->clock().uptime() < outputDeadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QScreen* glassesScreen = screenAt(glassesX);
        if (!glassesScreen) {
            state.SkipWithError("the glasses' output never reached Qt");
            return;
        }
        QWidget shownIn;
        shownIn.setScreen(glassesScreen);

        std::shared_ptr<QXDepthVideoPlayer> player;
        std::shared_ptr<ScreenRecorder> recorder;
        SBSFastView* view = nullptr;
        int arrived = 0, shownAtStart = 0, changesAtStart = 0;
        double measuringSince = -1, cpuAtStart = 0, cpu = 0;
        int shown = 0, changes = 0;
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
            player = QXDepthVideoPlayer::make(*views);
            view = dynamic_cast<SBSFastView*>(player->sbsView.get());
            if (view) {
                view->setParent(&shownIn);
                view->setGeometry(0, 0, int(platform::DisplayServerSim::kGlassesWidth3D),
                                  int(platform::DisplayServerSim::kGlassesHeight));
                view->show();
            }
            shownIn.showFullScreen();
            recorder = std::make_shared<ScreenRecorder>(platform::use<platform::CaptureService>(), nullptr);
            recorder->frameUpdateBlock = [&](const CapturedFrame& frame) {
                if (measuringSince >= 0) ++arrived;
                player->renderFrame(frame.imageBuffer, underWay.track({}));
            };
            recorder->start();
            main.asyncAfter(warmUp, [&] {
                measuringSince = runtime->clock().uptime();
                shownAtStart = view ? view->composedFrames() : 0;
                changesAtStart = animation.changes;
                cpuAtStart = processCpuSeconds();
            });
            main.asyncAfter(warmUp + measured, [&] {
                cpu = processCpuSeconds() - cpuAtStart;
                shown = (view ? view->composedFrames() : 0) - shownAtStart;
                changes = animation.changes - changesAtStart;
                recorder->frameUpdateBlock = nullptr;
                recorder->stop([&] { underWay.whenAllBack(main, [] { QCoreApplication::quit(); }); });
            });
        };
        main.async(waitForModel);
        QApplication::exec();
        underWay.reportLost(state);
        state.SetIterationTime(measured);
        state.counters["arrival_fps"] = arrived / measured;
        state.counters["shown_fps"] = shown / measured;
        state.counters["ratio_to_arrival"] = arrived ? double(shown) / arrived : 0.0;
        state.counters["cpu_ms_per_frame"] = shown ? cpu / shown * 1000.0 : 0.0;
        state.counters["damage_fps"] = changes / measured;
        if (view) view->setParent(nullptr);
        player.reset();
        recorder.reset();
        runtime->drainMainQueue();
    }
}
BENCHMARK(BM_WaylandCaptureToView)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // The desktop's session passes no environment through: the model's
    // manager finds its resources in the source tree.
    if (!Bundle::resourcesDirectory()) Bundle::setResourcesDirectoryForTesting(STEREOVANE_SOURCE_RESOURCES);
    gWindow = MeasuredWindow(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return FramesInFlight::anyLost() ? 1 : 0;
}
