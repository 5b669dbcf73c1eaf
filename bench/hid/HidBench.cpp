// Input frames parsed and dispatched per second from the service's input
// callback, beside a plain copy of the same bytes measured in the same run,
// with the ratio of the two printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "hid/QXHIDManager.h"
#include "hid/QXHIDPackage.h"
#include "hid/QXGlassServices.h"
#include "platform/CrashReporter.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/sim/SystemInfoSimulated.h"
#include "platform/sim/SystemLogRecorder.h"
#include "services/AnalyticsEvents.h"
#include "services/ConnectedGlassInfo.h"
#include "services/MainWindowToast.h"
#include "platform/SystemLog.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "runtime/Runtime.h"

namespace {

constexpr int kFrames = 1024;
constexpr platform::HidDeviceID kDevice = 1;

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

// Each report enters where the HID service hands it over,
// QXHIDManager::input, and is framed, parsed and handled there; the loop
// then runs what the handlers left for later (the notifications they post).
void BM_ParseAndDispatch(benchmark::State& state) {
    auto runtime = rt::Runtime::createVirtual();
    platform::install<platform::SystemLog>(std::make_shared<QuietLog>());
    platform::install<platform::CrashReporter>(std::make_shared<platform::CrashReporterRecorder>());
    platform::install<platform::SystemInfo>(std::make_shared<platform::SimulatedSystemInfo>());
    platform::install<ConnectedGlassInfo>(std::make_shared<StoredGlassInfo>());
    platform::install<QXGlassServices>(std::make_shared<NoGlassServices>());
    platform::install<AnalyticsEvents>(std::make_shared<DroppingAnalyticsEvents>());
    platform::install<MainWindowToast>(std::make_shared<NoMainWindowToast>());
    platform::SimulatedGlasses::Configuration unplugged;
    unplugged.pluggedIn = false;
    platform::install<platform::HidService>(std::make_shared<platform::SimulatedGlasses>(unplugged));
    auto manager = QXHIDManager::shared();
    const auto reports = imuReports();
    for (auto _ : state) {
        // The service hands each report over as a vector of its own.
        for (const auto& report : reports) manager->input(platform::kHidSuccess, kDevice, report);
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

// Prints the usual table, then the frames per second through the input path
// and its time per frame over the copy's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                perFrame_[run.benchmark_name()] = run.GetAdjustedCPUTime() / kFrames;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double parse = perFrame_["BM_ParseAndDispatch"];
        const double copy = perFrame_["BM_CopyBaseline"];
        if (parse <= 0 || copy <= 0) return;
        // Times are in nanoseconds (the default unit).
        std::printf("\nthrough QXHIDManager::input: %.2f M frames/s, %.1fx the time of copying the frame\n",
                    1e3 / parse, parse / copy);
    }

private:
    std::map<std::string, double> perFrame_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
