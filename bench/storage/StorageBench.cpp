// Rows per second through the analytics store and the measurement database,
// each beside a baseline doing the same work by hand in the same run; the
// ratios are printed at the end:
//  - raw-event rows through APMSqliteStore::upsertRecord and through
//    APMDatabase::insertRawEvent, against a bare prepared-statement loop
//    writing the same rows;
//  - raw-event rows read through the store against a bare SELECT loop;
//  - one upload batch of queued bundles read through the database (SELECT,
//    inflate, parse) against inflating the same blobs alone, and against
//    inflating and parsing them alone (the wire codec's parse is most of
//    the read).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/foundation/APMGzip.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMEventRecord.h"
#include "analytics/storage/APMSqliteStore.h"
#include "runtime/Runtime.h"

namespace {

// Each insert or read iteration handles 1000 rows in one transaction, and fillForReading stores
// the same count, so the bare side and the store side do equal work.
constexpr int kRowsPerBatch = 1000;
// fillQueue stores 100 bundles of 50 events each, and the batch benchmarks expect exactly this
// many back.
constexpr int kQueuedBundles = 100;
constexpr const char* kTable = "raw_events";
// Five placeholders, bound by index 1 to 5 in BM_BareInsert in the column order listed.
constexpr const char* kInsertSQL =
    "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) VALUES (?, ?, ?, ?, ?)";

// An event as the engine would hand it over: its wire message is made anew
// for every row, as the engine's event makes it.
class BenchEvent final : public APMEventRecord {
public:
    // The message is built once here, with four parameters: "_o" with "app", then "p1" to "p3"
    // with "value 1" to "value 3". name_ has a default initializer, so it is already set when the
    // body reads it.
    BenchEvent() : proto_(APMPBEvent::initWithBuffer({})) {
        APMPBSetStringField(proto_.get(), 1, name_);
        APMPBSetInt64Field(proto_.get(), 2, 1700000000000);
        std::vector<APMPBObject> params;
        for (int i = 0; i < 4; ++i) {
            std::shared_ptr<NANOMessageBase> param = APMPBEventParam::initWithBuffer({});
            APMPBSetStringField(param.get(), 0, i == 0 ? "_o" : "p" + std::to_string(i));
            APMPBSetStringField(param.get(), 1, i == 0 ? "app" : "value " + std::to_string(i));
            params.push_back(param);
        }
        APMPBSetRepeated(proto_.get(), 0, &params);
    }
    const std::string& name() const override { return name_; }
    double timestamp() const override { return 1700000000.0; }
    // Builds a new APMPBEvent from proto_'s message info on each call, so every caller gets its
    // own message object.
    std::unique_ptr<APMPBEvent> protoEvent() const override {
        return APMPBEvent::initWithMessageInfo(proto_->messageInfo());
    }

private:
    std::string name_ = "_e";
    std::unique_ptr<APMPBEvent> proto_;
};

// What insertRawEvent stores for the event: its message without the name.
rt::Value::Bytes storedEventBytes() {
    // A temporary BenchEvent is enough, since only the encoded bytes are kept.
    auto proto = BenchEvent().protoEvent();
    APMPBClearField(proto.get(), 1);
    // These bytes are the blob BM_BareInsert writes. BM_DatabaseInsertRawEvent checks that
    // insertRawEvent stores the same bytes.
    return proto->protoBuffer()->toVector();
}

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<rt::Runtime> runtime;
    std::unique_ptr<APMDatabase> database;
    BenchEvent event;
    // Set from a separate BenchEvent while the members are initialized, before the constructor
    // body runs.
    rt::Value::Bytes eventBytes = storedEventBytes();

    Fixture() {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable array.
        // Each run gets a new folder.
        char pattern[] = "/tmp/analytics-storage-bench-XXXXXX";
        folder = mkdtemp(pattern);
        // The SDK's folder lives under the home folder.
        setenv("HOME", folder.c_str(), 1);
        // Both variables are set before the runtime and database are made, so both start with
        // these values in place.
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        runtime = rt::Runtime::createVirtual();
        // A null database stops the program, since every benchmark reaches it through fixture().
        database = APMDatabase::initWithDatabaseName("bench.sql", nullptr, nullptr);
        if (!database) {
            std::fprintf(stderr, "cannot open the measurement database\n");
            std::exit(1);
        }
    }
    ~Fixture() {
        // The destructor body runs before the members are destroyed. Resetting the database and
        // runtime here closes them before remove_all deletes the folder.
        database.reset();
        runtime.reset();
        std::filesystem::remove_all(folder);
    }
    // The bare benchmarks use the store's own SQLite connection, so both sides work through the
    // same connection.
    APMSqliteStore& store() { return *database->store(); }
    sqlite3* handle() { return store().sqliteHandle(); }
};

// Made and ended by main: the runtime and its worker threads must be gone
// before the program's statics (which the SDK's workers read) are destroyed
// at exit.
std::unique_ptr<Fixture> gFixture;

// Valid only between main creating gFixture and resetting it.
Fixture& fixture() { return *gFixture; }

// Each benchmark empties its table first, so its row count check compares against exactly what it
// wrote.
void clearTable(const char* table) { fixture().store().deleteAllRecordsFromTableWithName(table, nullptr); }

std::int64_t rowCount(const char* table) {
    // value_or(-1) makes a failed count differ from any expected count, which is never negative.
    return fixture().store().rowCountForTableWithName(table, nullptr).value_or(-1);
}

// Every benchmark checks that it did the work it claims.
bool expectRows(benchmark::State& state, const char* table, std::int64_t expected) {
    if (rowCount(table) == expected) return true;
    state.SkipWithError(("wrong row count in " + std::string(table)).c_str());
    return false;
}

// The statement is prepared once and reset after each row, so the loop pays only for binding and
// stepping.
void BM_BareInsert(benchmark::State& state) {
    clearTable(kTable);
    Fixture& f = fixture();
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(f.handle(), kInsertSQL, -1, &insert, nullptr) != SQLITE_OK) {
        state.SkipWithError("prepare failed");
        return;
    }
    std::int64_t written = 0;
    for (auto _ : state) {
        // One explicit transaction per 1000 rows matches the single transaction the store and
        // database benchmarks open per iteration. Without it, SQLite would commit each row on its
        // own.
        sqlite3_exec(f.handle(), "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
        for (int i = 0; i < kRowsPerBatch; ++i) {
            // SQLITE_TRANSIENT makes SQLite copy the text and the blob at bind time.
            sqlite3_bind_text(insert, 1, "_e", -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 2, 1700000000.0);
            sqlite3_bind_int64(insert, 3, 42);
            sqlite3_bind_blob(insert, 4, f.eventBytes.data(), static_cast<int>(f.eventBytes.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 5, 0);
            if (sqlite3_step(insert) != SQLITE_DONE) {
                state.SkipWithError(sqlite3_errmsg(f.handle()));
                break;
            }
            sqlite3_reset(insert);
            // written counts only rows whose step succeeded, so after a failed step the row check
            // still expects what is actually in the table.
            ++written;
        }
        if (sqlite3_exec(f.handle(), "END TRANSACTION", nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError("commit failed");
        }
    }
    sqlite3_finalize(insert);
    // A wrong count marks the run as failed, and the reporter then leaves it out of the ratios.
    expectRows(state, kTable, written);
    state.SetItemsProcessed(state.iterations() * kRowsPerBatch);
}

void BM_StoreInsert(benchmark::State& state) {
    clearTable(kTable);
    APMSqliteStore& store = fixture().store();
    // The blob is wrapped in a value once, outside the timed loop, and every row reuses it.
    const rt::Value data(fixture().eventBytes);
    bool ok = true;
    for (auto _ : state) {
        // Each result is ANDed with the previous ok, so one failed transaction in any iteration
        // leaves ok false to the end.
        ok = store.performTransactionWithError(nullptr, [&] {
            for (int i = 0; i < kRowsPerBatch; ++i) {
                if (!store.upsertRecord({{"name", rt::Value("_e")},
                                         {"timestamp", rt::Value(1700000000.0)},
                                         {"metadata_fingerprint", rt::Value(42)},
                                         {"data", data},
                                         {"is_realtime", rt::Value(0)}},
                                        kTable, nullptr)) {
                    return false;
                }
            }
            return true;
        }) && ok;
    }
    if (!ok) state.SkipWithError("store insert failed");
    // Expects exactly 1000 rows per iteration, for example 50,000 after 50 iterations.
    expectRows(state, kTable, state.iterations() * kRowsPerBatch);
    state.SetItemsProcessed(state.iterations() * kRowsPerBatch);
}

void BM_DatabaseInsertRawEvent(benchmark::State& state) {
    clearTable(kTable);
    Fixture& f = fixture();
    bool ok = true;
    for (auto _ : state) {
        ok = f.database->performTransaction([&] {
            for (int i = 0; i < kRowsPerBatch; ++i) {
                // A false from any row ends that iteration's transaction callback early. The same
                // ok accumulation as in BM_StoreInsert follows.
                if (!f.database->insertRawEvent(&f.event, 42, false, nullptr)) return false;
            }
            return true;
        }) && ok;
    }
    if (!ok) state.SkipWithError("insertRawEvent failed");
    if (expectRows(state, kTable, state.iterations() * kRowsPerBatch)) {
        // The rows are the bare loop's rows.
        auto rows = f.store().recordsForQuery("SELECT data FROM raw_events LIMIT 1", {}, nullptr);
        if (!rows || rows->empty() || rows->front().at("data") != rt::Value(f.eventBytes)) {
            state.SkipWithError("stored event bytes differ from the baseline's");
        }
    }
    state.SetItemsProcessed(state.iterations() * kRowsPerBatch);
}

// Runs before each read benchmark's timed loop and stores 1000 rows, all with fingerprint 42, the
// value both reads select on.
void fillForReading() {
    clearTable(kTable);
    Fixture& f = fixture();
    f.database->performTransaction([&] {
        for (int i = 0; i < kRowsPerBatch; ++i) f.database->insertRawEvent(&f.event, 42, false, nullptr);
        return true;
    });
}

constexpr const char* kSelectSQL =
    "SELECT rowid, name, timestamp, metadata_fingerprint, data, is_realtime FROM raw_events WHERE "
    "metadata_fingerprint = ? ORDER BY rowid";

void BM_BareRead(benchmark::State& state) {
    fillForReading();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(fixture().handle(), kSelectSQL, -1, &select, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(select, 1, 42);
        std::int64_t sum = 0;
        int rows = 0;
        int rc;
        // Every column is read, as a store record holds them, so the bare side pays for the same
        // conversions. The sum and DoNotOptimize keep the reads from being optimized away.
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            sum += sqlite3_column_int64(select, 0);
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            sum += static_cast<std::int64_t>(sqlite3_column_double(select, 2));
            sum += sqlite3_column_int64(select, 3);
            benchmark::DoNotOptimize(sqlite3_column_blob(select, 4));
            sum += sqlite3_column_bytes(select, 4) + sqlite3_column_int64(select, 5);
            ++rows;
        }
        // Reset comes before the check so the statement can be bound and stepped again in the next
        // iteration.
        sqlite3_reset(select);
        // rc is SQLITE_DONE only when the rows ran out without an error.
        if (rc != SQLITE_DONE || rows != kRowsPerBatch) {
            state.SkipWithError("bare read did not read every row");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(select);
    state.SetItemsProcessed(state.iterations() * kRowsPerBatch);
}

void BM_StoreRead(benchmark::State& state) {
    fillForReading();
    APMSqliteStore& store = fixture().store();
    for (auto _ : state) {
        // The store binds 42 to the placeholder. Anything other than 1000 rows ends the run.
        auto rows = store.recordsForQuery(kSelectSQL, {rt::Value(42)}, nullptr);
        if (!rows || rows->size() != static_cast<std::size_t>(kRowsPerBatch)) {
            state.SkipWithError("store read did not read every row");
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kRowsPerBatch);
}

// One upload batch: bundles of 50 events each, about 4 KB uncompressed.
std::vector<rt::Value::Bytes>& queuedBlobs() {
    // Shared by the three batch benchmarks. fillQueue clears and refills it each time one of them
    // starts.
    static std::vector<rt::Value::Bytes> blobs;
    return blobs;
}

void fillQueue() {
    clearTable("queue");
    queuedBlobs().clear();
    Fixture& f = fixture();
    // Every bundle's events start from this one message and differ only in their timestamps.
    auto event = f.event.protoEvent();
    const double now = f.runtime->clock().now();
    f.database->performTransaction([&] {
        for (int b = 0; b < kQueuedBundles; ++b) {
            auto bundle = APMPBMeasurementBundle::initWithBuffer({});
            APMPBSetStringField(bundle.get(), 14, "1:123:ios:abc");
            APMPBSetInt64Field(bundle.get(), 5, static_cast<std::int64_t>(now * 1000));
            std::vector<APMPBObject> events;
            for (int e = 0; e < 50; ++e) {
                std::shared_ptr<NANOMessageBase> copy = APMPBEvent::initWithMessageInfo(event->messageInfo());
                // Traced: b = 3 and e = 7 give 1700000003007.
                APMPBSetInt64Field(copy.get(), 2, 1700000000000 + b * 1000 + e);
                events.push_back(copy);
            }
            APMPBSetRepeated(bundle.get(), 1, &events);
            // Bundles go in through the database's own insert path, so the stored form is whatever
            // that path writes.
            f.database->insertBundle(*bundle, false, *APMRemoteConfig::defaultInstance(), nullptr);
        }
        return true;
    });
    // The stored blobs are read back, so the inflate baselines start from exactly the bytes the
    // database holds.
    auto rows = f.store().recordsForQuery("SELECT data FROM queue ORDER BY rowid", {}, nullptr);
    for (const auto& row : *rows) queuedBlobs().push_back(*row.at("data").asBytes());
}

void BM_InflateBlobs(benchmark::State& state) {
    fillQueue();
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& blob : queuedBlobs()) {
            // Any failure ends the benchmark. total sums the inflated sizes so the work cannot be
            // optimized away.
            auto inflated = rul_dataByInflatingGzippedData(blob, nullptr);
            if (!inflated) {
                state.SkipWithError("inflate failed");
                return;
            }
            total += inflated->size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kQueuedBundles);
}

// The same inflation plus parsing each bundle: what is left between this and
// the database's read is the database's own cost.
void BM_InflateAndParseBlobs(benchmark::State& state) {
    fillQueue();
    for (auto _ : state) {
        std::size_t parsed = 0;
        for (const auto& blob : queuedBlobs()) {
            auto inflated = rul_dataByInflatingGzippedData(blob, nullptr);
            // A null bundle from initWithBuffer means the parse failed.
            if (!inflated || !APMPBMeasurementBundle::initWithBuffer(*inflated)) {
                state.SkipWithError("inflate or parse failed");
                return;
            }
            ++parsed;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * kQueuedBundles);
}

void BM_DatabaseReadUploadBatch(benchmark::State& state) {
    fillQueue();
    for (auto _ : state) {
        // Each iteration expects all 100 bundles again, so this read must leave the queued rows in
        // place.
        auto bundles = fixture().database->queryBundlesWithCountLimit(kQueuedBundles, 1 << 30, nullptr);
        if (!bundles || bundles->size() != static_cast<std::size_t>(kQueuedBundles)) {
            state.SkipWithError("the batch is incomplete");
            break;
        }
        benchmark::DoNotOptimize(bundles);
    }
    state.SetItemsProcessed(state.iterations() * kQueuedBundles);
}

// Prints the usual table, then each measurement against its baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Only successful per-iteration runs are kept, by real time. All benchmarks here use
            // milliseconds.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        speed("store upsertRecord", "BM_StoreInsert", "BM_BareInsert", "bare prepared-statement loop");
        speed("database insertRawEvent", "BM_DatabaseInsertRawEvent", "BM_BareInsert", "bare prepared-statement loop");
        speed("store recordsForQuery", "BM_StoreRead", "BM_BareRead", "bare SELECT loop");
        speed("database upload batch read", "BM_DatabaseReadUploadBatch", "BM_InflateBlobs", "inflating the blobs alone");
        speed("database upload batch read", "BM_DatabaseReadUploadBatch", "BM_InflateAndParseBlobs",
              "inflating and parsing the blobs alone");
    }

private:
    void speed(const char* what, const std::string& measured, const std::string& baseline, const char* baselineName) {
        if (!times_.count(measured) || !times_.count(baseline) || times_[measured] <= 0) return;
        // Divides baseline time by measured time, so higher means faster: a 2 ms baseline against
        // a 5 ms measurement prints 0.40x. Missing runs or a zero measured time skip the line.
        std::printf("%s: %.2fx the speed of the %s\n", what, times_[baseline] / times_[measured], baselineName);
    }
    std::map<std::string, double> times_;
};

}  // namespace

// Registration order is run order: inserts, then reads, then the batch reads, each preparing its
// own table first.
BENCHMARK(BM_BareInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseInsertRawEvent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateBlobs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateAndParseBlobs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatabaseReadUploadBatch)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The fixture is made after the flags are parsed and ended after Shutdown, before main
    // returns.
    gFixture = std::make_unique<Fixture>();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    gFixture.reset();
    return 0;
}
