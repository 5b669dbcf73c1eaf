// A shortcut's key-up, from the simulated hot-key service to the handler,
// with the application's six names and fifty more holding shortcuts: each
// press reads every listening name's stored shortcut. The result carries
// x_function, its time over that of a plain std::function call (measured
// first, in the same run); it is a plain ratio, though the library prints
// an "s" after it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hotkeys/GlobalShortcutUtil.h"
#include "hotkeys/HotKeys.h"
#include "platform/Platform.h"
#include "platform/sim/HotKeyServiceSim.h"
#include "runtime/Runtime.h"

namespace {

constexpr int kOtherNames = 50;
double gFunctionSeconds = 0.0;

void KeyUpToHandler(benchmark::State& state) {
    auto runtime = rt::Runtime::createVirtual();
    auto keys = std::make_shared<platform::HotKeyServiceSim>();
    platform::install<platform::HotKeyService>(keys);

    // The six names as the application has them, each with a handler.
    std::int64_t handled = 0;
    const std::vector<const HotKeys::Name*> names = {
        &GlobalShortcutUtil::reset(),          &GlobalShortcutUtil::debug(),
        &GlobalShortcutUtil::increaseVolume(), &GlobalShortcutUtil::decreaseVolume(),
        &GlobalShortcutUtil::increaseBrightness(), &GlobalShortcutUtil::decreaseBrightness()};
    for (const auto* name : names) HotKeys::onKeyUp(*name, [&handled] { ++handled; });
    // Fifty more, on keypad keys with Control and Option.
    for (int i = 0; i < kOtherNames; ++i) {
        HotKeys::Name name("other" + std::to_string(i));
        name.setShortcut(HotKeys::Shortcut::fromCarbon(i % 10 + 82, 6144 + (i / 10) * 256));
        HotKeys::onKeyUp(name, [] {});
    }

    const auto f12 = *GlobalShortcutUtil::increaseVolume().shortcut();
    for (auto _ : state) keys->release(f12.carbonKeyCode, static_cast<std::uint32_t>(f12.carbonModifiers));
    if (handled != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("the handler did not run once per release");
    if (gFunctionSeconds > 0.0)
        state.counters["x_function"] = benchmark::Counter(gFunctionSeconds * static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(KeyUpToHandler);

void FunctionCall(benchmark::State& state) {
    std::int64_t handled = 0;
    std::function<void()> handler = [&handled] { ++handled; };
    for (auto _ : state) {
        handler();
        benchmark::DoNotOptimize(handled);
    }
}
BENCHMARK(FunctionCall);

}  // namespace

int main(int argc, char** argv) {
    // The baseline every result is compared with: calling the handler directly.
    std::int64_t handled = 0;
    std::function<void()> handler = [&handled] { ++handled; };
    constexpr int kCalls = 10'000'000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
        handler();
        benchmark::DoNotOptimize(handled);
    }
    gFunctionSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kCalls;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
