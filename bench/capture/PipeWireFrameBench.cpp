// A PipeWire screen frame written into a capture surface (what happens on
// PipeWire's thread for each frame of a Wayland screen cast), against a
// plain copy of the same bytes, both measured in the same iterations. The
// counter ratio_to_copy is the frame's time over the copy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/wayland/PipeWireFrames.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_PipeWireFrameIntoSurface(benchmark::State& state) {
    const auto layout = platform::PipeWirePixelLayout(state.range(0));
    const int width = int(state.range(1));
    const int height = int(state.range(2));
    const int stride = width * 4;
    std::vector<std::uint8_t> frame(std::size_t(stride) * std::size_t(height), 0x5A);
    cv::Mat surface(height, width, CV_8UC4);
    std::vector<std::uint8_t> copy(frame.size());
    double frameSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        platform::convertPipeWireFrame(frame.data(), width, height, stride, layout, surface);
        auto t1 = Clock::now();
        std::memcpy(copy.data(), frame.data(), frame.size());
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(surface.data);
        benchmark::DoNotOptimize(copy.data());
        frameSeconds += std::chrono::duration<double>(t1 - t0).count();
        copySeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio_to_copy"] = copySeconds > 0 ? frameSeconds / copySeconds : 0;
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.size()));
}

// Layouts: 0 BGRx, 1 BGRA, 2 RGBx; the headless test output and the
// glasses' side-by-side mode.
BENCHMARK(BM_PipeWireFrameIntoSurface)
    ->ArgsProduct({{0, 1, 2}, {1280}, {720}})
    ->ArgsProduct({{0, 1, 2}, {3840}, {1080}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
