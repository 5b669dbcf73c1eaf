// Events per second through the controller's event writing road into the
// measurement database (10 parameters, 5 user properties stored), beside a
// bare loop that writes the same raw-event and metadata rows with prepared
// statements on the same connection (so the same journal settings), one
// transaction per event, in the same run.
//
// Bundling one full bundle (as many of those events as the default limits
// admit: at most 1,000 within 64 KiB) with 100 audiences of 10 event filters
// each stored, beside a bare loop that reads the same rows, decodes them,
// encodes them as one bundle with the codec and deletes them, in one
// transaction. Both ratios are printed at the end.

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
#include "analytics/engine/APMMeasurementBundler.h"
#include "analytics/engine/APMRawEventMetadata.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMAudienceRecords.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/storage/APMAlarm.h"
#include "analytics/storage/APMDailyCounts.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMMainBundle.h"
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
// The default bundle limits and audience maxima.
constexpr std::int64_t kMaxEventsPerBundle = 1000;
constexpr std::int64_t kMaxBundleBytes = 65536;
constexpr int kAudiences = 100;
constexpr int kFiltersPerAudience = 10;
// Raw events of a bundle are one second apart within one clock hour.
constexpr std::int64_t kBundleStartSeconds = 1700000000 - 1700000000 % 3600;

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
        // Bundles carry the application's identifier; a queued bundle must
        // have one.
        auto info = APMMainBundle::current().infoDictionary();
        info["CFBundleIdentifier"] = rt::Value("com.quorix.stereovane");
        APMMainBundle::current().setInfoDictionary(std::move(info));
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
        storeAudiences();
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
    // The number of events the default limits admit in one bundle.
    int fullBundleCount() const {
        const auto size = static_cast<std::int64_t>(event->protoEvent()->protoBuffer()->size());
        std::int64_t count = 1;
        while (count < kMaxEventsPerBundle && (count + 1) * size < kMaxBundleBytes) ++count;
        return static_cast<int>(count);
    }
    void storeAudiences() {
        APMDatabase::AudienceFilterList filters;
        for (int audience = 1; audience <= kAudiences; ++audience) {
            for (int filter = 0; filter < kFiltersPerAudience; ++filter) {
                auto message = APMPBEventFilter::initWithBuffer({});
                APMPBSetInt32Field(message.get(), 0, filter);
                APMPBSetStringField(message.get(), 1, "shop");
                auto parameterFilter = APMPBFilter::initWithBuffer({});
                if (filter % 2) {
                    auto number = APMPBNumberFilter::initWithBuffer({});
                    APMPBSetInt32Field(number.get(), 0, 2);
                    APMPBSetStringField(number.get(), 2, std::to_string(filter));
                    APMPBSetMessage(parameterFilter.get(), 1, *number);
                    APMPBSetStringField(parameterFilter.get(), 3, "p1");
                } else {
                    auto text = APMPBStringFilter::initWithBuffer({});
                    APMPBSetInt32Field(text.get(), 0, 5);
                    APMPBSetStringField(text.get(), 1, "value 0");
                    APMPBSetMessage(parameterFilter.get(), 0, *text);
                    APMPBSetStringField(parameterFilter.get(), 3, "p0");
                }
                std::vector<APMPBObject> parameterFilters{std::shared_ptr<NANOMessageBase>(parameterFilter.release())};
                APMPBSetRepeated(message.get(), 2, &parameterFilters);
                filters.push_back(std::make_shared<APMEventFilter>(audience, filter, "shop",
                                                                   message->protoBuffer()->toVector(), false, false,
                                                                   false));
            }
        }
        APMError error;
        if (!measurement->database()->updateEventFilters(filters, &error)) {
            std::fprintf(stderr, "cannot store the audiences\n");
            std::exit(1);
        }
    }
    void execute(const char* sql) { sqlite3_exec(handle(), sql, nullptr, nullptr, nullptr); }
    // Empty raw-event and queue tables, then one bundle's worth of
    // consecutive raw events of one fingerprint.
    void fillOneBundle(int count) {
        execute("BEGIN");
        execute("DELETE FROM raw_events");
        execute("DELETE FROM queue");
        sqlite3_stmt* metadata = nullptr;
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(handle(),
                           "INSERT OR IGNORE INTO raw_events_metadata (metadata_fingerprint, metadata) VALUES (?, ?)",
                           -1, &metadata, nullptr);
        sqlite3_bind_int64(metadata, 1, fingerprint);
        sqlite3_bind_blob(metadata, 2, metadataBytes.data(), static_cast<int>(metadataBytes.size()), SQLITE_STATIC);
        sqlite3_step(metadata);
        sqlite3_finalize(metadata);
        sqlite3_prepare_v2(
            handle(),
            "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES (?, ?, ?, ?, 0)",
            -1, &insert, nullptr);
        for (int i = 0; i < count; ++i) {
            sqlite3_bind_text(insert, 1, "shop", -1, SQLITE_STATIC);
            sqlite3_bind_double(insert, 2, static_cast<double>(kBundleStartSeconds + i));
            sqlite3_bind_int64(insert, 3, fingerprint);
            sqlite3_bind_blob(insert, 4, eventBytes.data(), static_cast<int>(eventBytes.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        execute("COMMIT");
    }
    std::int64_t countOf(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(handle(), sql, -1, &statement, nullptr);
        sqlite3_step(statement);
        const std::int64_t n = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return n;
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

void BM_BareBundleRows(benchmark::State& state) {
    Fixture& f = fixture();
    const int count = f.fullBundleCount();
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* erase = nullptr;
    sqlite3_prepare_v2(f.handle(),
                       "SELECT rowid, name, data FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid LIMIT ?",
                       -1, &select, nullptr);
    sqlite3_prepare_v2(f.handle(), "DELETE FROM raw_events WHERE rowid <= ?", -1, &erase, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        f.fillOneBundle(count);
        state.ResumeTiming();
        f.execute("BEGIN");
        sqlite3_bind_int64(select, 1, f.fingerprint);
        sqlite3_bind_int64(select, 2, count);
        std::vector<APMPBObject> events;
        std::int64_t lastRowID = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            lastRowID = sqlite3_column_int64(select, 0);
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 2));
            auto event = APMPBEvent::initWithBuffer({bytes, static_cast<std::size_t>(sqlite3_column_bytes(select, 2))});
            APMPBSetStringField(event.get(), 1, reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
            events.emplace_back(std::shared_ptr<NANOMessageBase>(event.release()));
        }
        sqlite3_reset(select);
        auto bundle = APMPBMeasurementBundle::initWithBuffer(f.metadataBytes);
        APMPBSetRepeated(bundle.get(), APMBundleSlot::kEvents, &events);
        auto encoded = bundle->protoBuffer();
        benchmark::DoNotOptimize(encoded);
        sqlite3_bind_int64(erase, 1, lastRowID);
        sqlite3_step(erase);
        sqlite3_reset(erase);
        f.execute("COMMIT");
        if (static_cast<int>(events.size()) != count || !encoded) {
            state.SkipWithError("the bare loop lost rows");
            break;
        }
    }
    sqlite3_finalize(select);
    sqlite3_finalize(erase);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["events"] = count;
}

void BM_BundleRawEvents(benchmark::State& state) {
    Fixture& f = fixture();
    const int count = f.fullBundleCount();
    for (auto _ : state) {
        state.PauseTiming();
        f.fillOneBundle(count);
        state.ResumeTiming();
        bool bundled = false;
        auto m = f.measurement;
        m->scheduler()->scheduleOnWorkerQueueBlockID(
            "bench", [m, &bundled] { bundled = APMMeasurementBundler(*m).bundleRawEvents(); });
        f.runtime->runUntilIdle();
        if (!bundled) {
            state.SkipWithError("the bundler did not make a bundle");
            break;
        }
        state.PauseTiming();
        const bool everyRow =
            f.countOf("SELECT count(*) FROM raw_events") == 0 && f.countOf("SELECT count(*) FROM queue") == 1;
        state.ResumeTiming();
        if (!everyRow) {
            state.SkipWithError("the bundler did not make one bundle of every row");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["events"] = count;
}

// Prints the usual table, then each measured benchmark against its bare loop.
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
        struct Pair {
            const char* measured;
            const char* baseline;
            const char* line;
        };
        const Pair pairs[] = {
            {"BM_HandleEventOnWorkerQueue", "BM_BareEventWrite",
             "handleEventOnWorkerQueue: %.2fx the speed of the bare prepared-statement loop\n"},
            {"BM_BundleRawEvents", "BM_BareBundleRows",
             "bundleRawEvents: %.3gx the speed of the bare read-encode-delete loop\n"},
        };
        for (const Pair& pair : pairs) {
            if (!times_.count(pair.measured) || !times_.count(pair.baseline) || times_[pair.measured] <= 0) continue;
            std::printf(pair.line, times_[pair.baseline] / times_[pair.measured]);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_BareEventWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandleEventOnWorkerQueue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBundleRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleRawEvents)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
