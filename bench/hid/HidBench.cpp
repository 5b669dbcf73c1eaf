// Input frames parsed and dispatched per second, beside a plain copy of the
// same bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hid/QXHIDManager.h"
#include "hid/QXHIDPackage.h"
#include "platform/Platform.h"
#include "platform/SystemLog.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "runtime/Runtime.h"

namespace {

constexpr int kFrames = 1024;

class QuietLog final : public platform::SystemLog {
public:
    bool isEnabled(platform::LogType) const override { return false; }
    void write(platform::LogType, const std::string&) override {}
};

// IMU samples, the bulk of the glasses' traffic.
std::vector<std::vector<std::uint8_t>> imuReports() {
    const std::vector<std::uint8_t> sample{0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0, 0, 0, 0, 0, 1};
    std::vector<std::vector<std::uint8_t>> reports;
    for (int i = 0; i < kFrames; ++i) {
        auto frame = QXHIDPackage::outgoing(0x0308, sample, static_cast<std::uint64_t>(i)).serialize();
        frame[1] = 0xFD;
        reports.push_back(frame);
    }
    return reports;
}

void BM_ParseAndDispatch(benchmark::State& state) {
    auto runtime = rt::Runtime::createVirtual();
    platform::install<platform::SystemLog>(std::make_shared<QuietLog>());
    platform::SimulatedGlasses::Configuration unplugged;
    unplugged.pluggedIn = false;
    platform::install<platform::HidService>(std::make_shared<platform::SimulatedGlasses>(unplugged));
    auto manager = QXHIDManager::shared();
    const auto reports = imuReports();
    for (auto _ : state) {
        for (const auto& report : reports) manager->receiveReport(report);
        runtime->runUntilIdle();  // the handlers and the notifications they post
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * kFrames * 64);
}
BENCHMARK(BM_ParseAndDispatch);

void BM_CopyBaseline(benchmark::State& state) {
    const auto reports = imuReports();
    std::vector<std::uint8_t> buffer(64);
    for (auto _ : state) {
        for (const auto& report : reports) {
            std::memcpy(buffer.data(), report.data(), report.size());
            benchmark::DoNotOptimize(buffer.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * kFrames * 64);
}
BENCHMARK(BM_CopyBaseline);

}  // namespace

BENCHMARK_MAIN();
