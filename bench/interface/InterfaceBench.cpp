// What logging an event costs the caller: p50 and p99 of one
// RIDAzeruredu::logEventWithName call with 10 parameters on the real runtime,
// while the SDK's worker is busy storing the events logged before, beside a
// push of the same dictionary onto a mutex-protected deque in the same run;
// the ratios of the two are printed at the end. (The call copies the
// parameters, takes its time stamp synchronously on the timestamp queue and
// hands an operation to the front end's queue.)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/foundation/APMASLLogger.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/interface/RIDApp.h"
#include "analytics/interface/RIDAzeruredu.h"
#include "analytics/interface/RIDAzerureduConnector.h"
#include "runtime/Runtime.h"

namespace {

constexpr int kParameters = 10;
// Calls measured per benchmark; below the SDK's 50,000 public events a day
// together with the warm-up.
constexpr int kCalls = 20000;
// Events logged before measuring, so the worker is busy from the first call.
constexpr int kWarmUpEvents = 2000;

using Clock = std::chrono::steady_clock;

class QuietMonitor final : public APMMonitor {
public:
    using APMMonitor::APMMonitor;
    using APMMonitor::logWithLevel;
    void logWithLevel(std::int64_t, std::int64_t, const std::string&, const std::vector<APMLogContext>&) override {}
};

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<rt::Runtime> runtime;
    rt::Value::Dictionary parameters;

    Fixture() {
        char pattern[] = "/tmp/analytics-interface-bench-XXXXXX";
        folder = mkdtemp(pattern);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        runtime = rt::Runtime::createReal({.defaultsDirectory = folder / "defaults"});
        APMInstallMonitor(
            std::make_shared<QuietMonitor>(APMMonitor::kDefaultLogLevel, std::make_shared<APMASLLogger>(), 1));
        APMMainBundle::current().setBundlePath(STEREOVANE_RESOURCES_DIR);
        RIDAzerureduConnector::load();
        RIDApp::configure();
        if (!RIDApp::isDefaultAppConfigured()) {
            std::fprintf(stderr, "cannot configure the SDK\n");
            std::exit(1);
        }
        for (int i = 0; i < kParameters; ++i) {
            const std::string index = std::to_string(i);
            if (i % 2) {
                parameters.insert_or_assign(std::string("p").append(index), rt::Value(i));
            } else {
                parameters.insert_or_assign(std::string("p").append(index), rt::Value(std::string("value ").append(index)));
            }
        }
        for (int i = 0; i < kWarmUpEvents; ++i) RIDAzeruredu::logEventWithName("warm_up", parameters);
    }
    ~Fixture() {
        runtime.reset();
        std::filesystem::remove_all(folder);
    }
};

// Made and ended by main: the runtime and its worker threads must be gone
// before the program's statics (which the SDK's workers read) are destroyed
// at exit.
std::unique_ptr<Fixture> gFixture;

Fixture& fixture() { return *gFixture; }

// Times each call on its own and reports the percentiles in microseconds.
template <class Call>
void measure(benchmark::State& state, Call call) {
    std::vector<double> micros;
    micros.reserve(kCalls);
    for (auto _ : state) {
        const auto start = Clock::now();
        call();
        const auto end = Clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

void BM_MutexDequePush(benchmark::State& state) {
    Fixture& f = fixture();
    std::mutex mutex;
    std::deque<rt::Value::Dictionary> deque;
    measure(state, [&] {
        std::lock_guard lock(mutex);
        deque.push_back(f.parameters);
    });
}

void BM_LogEventWithName(benchmark::State& state) {
    Fixture& f = fixture();
    measure(state, [&] { RIDAzeruredu::logEventWithName("level_end", f.parameters); });
}

// Prints the usual table, then the call's percentiles against the deque's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            // Keyed by the function's name, without the run's options.
            const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find('/'));
            for (const char* counter : {"p50_us", "p99_us"}) {
                if (auto it = run.counters.find(counter); it != run.counters.end())
                    values_[name][counter] = it->second.value;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::string measured = "BM_LogEventWithName", baseline = "BM_MutexDequePush";
        if (!values_.count(measured) || !values_.count(baseline)) return;
        for (const char* counter : {"p50_us", "p99_us"}) {
            const double call = values_[measured][counter], push = values_[baseline][counter];
            std::printf("logEventWithName %s: %.2f us, %.1fx the mutex-protected deque push (%.3f us)\n", counter,
                        call, push > 0 ? call / push : 0.0, push);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> values_;
};

}  // namespace

BENCHMARK(BM_MutexDequePush)->Iterations(kCalls)->UseRealTime();
BENCHMARK(BM_LogEventWithName)->Iterations(kCalls)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gFixture = std::make_unique<Fixture>();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    gFixture.reset();
    return 0;
}
