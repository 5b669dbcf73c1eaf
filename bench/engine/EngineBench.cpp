// Events per second through the controller's event writing road into the
// measurement database (10 parameters, 5 user properties stored), beside a
// bare loop that writes the same raw-event and metadata rows with prepared
// statements on the same connection (so the same journal settings), one
// transaction per event, in the same run; the ratio is printed at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/storage/APMAlarm.h"
#include "analytics/storage/APMDailyCounts.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMPersistedConfig.h"
#include "analytics/storage/APMScheduler.h"
#include "analytics/storage/APMSqliteStore.h"
#include "analytics/storage/APMUserAttribute.h"
#include "runtime/Runtime.h"

namespace {

constexpr int kEventsPerBatch = 100;
constexpr int kParameters = 10;
constexpr int kUserProperties = 5;
constexpr const char* kAppID = "1:123:ios:abc";

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<rt::Runtime> runtime;
    std::shared_ptr<APMMeasurement> measurement;
    std::shared_ptr<APMEvent> event;
    // What the road stored for the event, which the bare loop writes again.
    std::vector<std::uint8_t> eventBytes;
    std::vector<std::uint8_t> metadataBytes;
    std::int64_t fingerprint = 0;

    Fixture() {
        char pattern[] = "/tmp/analytics-engine-bench-XXXXXX";
        folder = mkdtemp(pattern);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        runtime = rt::Runtime::createVirtual();
        APMMeasurementEngineServices::installIfNeeded();
        auto scheduler = APMScheduler::initWithWorkerQueueLabel(APMMeasurement::kWorkerQueueLabel);
        auto alarm =
            APMAlarm::initWithDispatchQueue(scheduler->sharedWorkerQueue(), APMMeasurement::kMeasurementTimerName);
        measurement = APMMeasurement::initWithDatabaseName(APMMeasurement::kDatabaseName,
                                                           APMPersistedConfig::sharedInstance(), nullptr,
                                                           std::move(scheduler), std::move(alarm), kAppID, true,
                                                           false, {}, nullptr);
        runtime->runUntilIdle();
        if (!measurement || !measurement->database()) {
            std::fprintf(stderr, "cannot start the measurement controller\n");
            std::exit(1);
        }
        APMError error;
        for (int i = 0; i < kUserProperties; ++i) {
            auto property = APMUserAttribute::initWithOrigin("app", std::string("property").append(std::to_string(i)),
                                                             APMValue::initWithInt64(i), 1700000000);
            measurement->database()->updateUserAttribute(&*property, &error);
        }
        APMParameterObjects parameters;
        for (int i = 0; i < kParameters; ++i) {
            const std::string index = std::to_string(i);
            if (i % 2) {
                parameters.insert_or_assign(std::string("p").append(index), APMValue::initWithInt64(i));
            } else {
                parameters.insert_or_assign(std::string("p").append(index),
                                            rt::Value(std::string("value ").append(index)));
            }
        }
        event = APMEvent::initWithOrigin("app", true, "shop", 1700000000, 0, parameters);
        writeBatch(1);
        readBackStoredRows();
    }
    ~Fixture() {
        measurement.reset();
        runtime.reset();
        std::filesystem::remove_all(folder);
    }
    sqlite3* handle() { return measurement->database()->store()->sqliteHandle(); }

    void writeBatch(int count) {
        auto m = measurement;
        auto e = event;
        m->scheduler()->scheduleOnWorkerQueueBlockID("bench", [m, e, count] {
            for (int i = 0; i < count; ++i) m->handleEventOnWorkerQueue(e);
        });
        runtime->runUntilIdle();
    }
    // The daily limits would stop the road after a day's worth of events.
    void resetDailyCounts() {
        APMDailyCounts counts(measurement->currentDayIndex(), 0, 0, 0, 0, 0, 0);
        APMError error;
        measurement->database()->updateDailyCounts(&counts, &error);
    }
    void readBackStoredRows() {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle(),
                           "SELECT r.data, r.metadata_fingerprint, m.metadata FROM raw_events r JOIN "
                           "raw_events_metadata m USING (metadata_fingerprint) ORDER BY r.rowid DESC LIMIT 1",
                           -1, &statement, nullptr);
        if (sqlite3_step(statement) != SQLITE_ROW) {
            std::fprintf(stderr, "the road stored nothing\n");
            std::exit(1);
        }
        auto blob = [&](int column) {
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
            return std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(statement, column));
        };
        eventBytes = blob(0);
        fingerprint = sqlite3_column_int64(statement, 1);
        metadataBytes = blob(2);
        sqlite3_finalize(statement);
    }
    std::int64_t rowCount() {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle(), "SELECT count(*) FROM raw_events", -1, &statement, nullptr);
        sqlite3_step(statement);
        const std::int64_t n = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return n;
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_BareEventWrite(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* metadata = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(f.handle(), "BEGIN", -1, &begin, nullptr);
    sqlite3_prepare_v2(f.handle(), "COMMIT", -1, &commit, nullptr);
    sqlite3_prepare_v2(f.handle(),
                       "INSERT OR IGNORE INTO raw_events_metadata (metadata_fingerprint, metadata) VALUES (?, ?)", -1,
                       &metadata, nullptr);
    sqlite3_prepare_v2(
        f.handle(),
        "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES (?, ?, ?, ?, ?)", -1,
        &insert, nullptr);
    for (auto _ : state) {
        for (int i = 0; i < kEventsPerBatch; ++i) {
            sqlite3_step(begin);
            sqlite3_reset(begin);
            sqlite3_bind_int64(metadata, 1, f.fingerprint);
            sqlite3_bind_blob(metadata, 2, f.metadataBytes.data(), static_cast<int>(f.metadataBytes.size()),
                              SQLITE_STATIC);
            sqlite3_step(metadata);
            sqlite3_reset(metadata);
            sqlite3_bind_text(insert, 1, "shop", -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 2, 1700000000000);
            sqlite3_bind_int64(insert, 3, f.fingerprint);
            sqlite3_bind_blob(insert, 4, f.eventBytes.data(), static_cast<int>(f.eventBytes.size()), SQLITE_STATIC);
            sqlite3_bind_int(insert, 5, 0);
            if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("bare insert failed");
            sqlite3_reset(insert);
            sqlite3_step(commit);
            sqlite3_reset(commit);
        }
    }
    for (sqlite3_stmt* s : {begin, commit, metadata, insert}) sqlite3_finalize(s);
    state.SetItemsProcessed(state.iterations() * kEventsPerBatch);
}

void BM_HandleEventOnWorkerQueue(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.resetDailyCounts();
        const std::int64_t before = f.rowCount();
        state.ResumeTiming();
        f.writeBatch(kEventsPerBatch);
        state.PauseTiming();
        if (f.rowCount() != before + kEventsPerBatch) state.SkipWithError("the road did not store every event");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerBatch);
}

// Prints the usual table, then the road against the bare loop.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::string measured = "BM_HandleEventOnWorkerQueue", baseline = "BM_BareEventWrite";
        if (!times_.count(measured) || !times_.count(baseline) || times_[measured] <= 0) return;
        std::printf("handleEventOnWorkerQueue: %.2fx the speed of the bare prepared-statement loop\n",
                    times_[baseline] / times_[measured]);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_BareEventWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandleEventOnWorkerQueue)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
