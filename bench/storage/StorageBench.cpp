// Rows per second for writing and reading raw-event rows through
// APMSqliteStore, beside a bare prepared-statement loop on the same file in
// the same run: the store's cost is the distance between the two.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "analytics/storage/APMSqliteStore.h"
#include "runtime/Runtime.h"

namespace {

constexpr int kRowsPerBatch = 1000;
constexpr const char* kTable = "raw_events";

struct Fixture {
    std::unique_ptr<rt::Runtime> runtime = rt::Runtime::createVirtual();
    std::filesystem::path folder;
    std::unique_ptr<APMSqliteStore> store;

    Fixture() {
        char pattern[] = "/tmp/analytics-storage-bench-XXXXXX";
        folder = mkdtemp(pattern);
        store = APMSqliteStore::initWithDatabasePath((folder / "bench.sqlite").string(), nullptr);
        store->ensureTableWithName(kTable,
                                   {{"name", "TEXT NOT NULL"},
                                    {"timestamp", "REAL NOT NULL"},
                                    {"metadata_fingerprint", "INTEGER NOT NULL"},
                                    {"data", "BLOB NOT NULL"}},
                                   {{"is_realtime", "INTEGER"}}, nullptr);
    }
    ~Fixture() {
        store.reset();
        std::filesystem::remove_all(folder);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

const rt::Value::Bytes& payload() {
    static const rt::Value::Bytes bytes(96, 0x5a);
    return bytes;
}

void clearTable() { fixture().store->deleteAllRecordsFromTableWithName(kTable, nullptr); }

// One batch of rows through the store, in one transaction.
void insertBatchThroughStore() {
    APMSqliteStore& store = *fixture().store;
    store.performTransactionWithError(nullptr, [&] {
        for (int i = 0; i < kRowsPerBatch; ++i) {
            store.upsertRecord({{"name", rt::Value("_e")},
                                {"timestamp", rt::Value(1700000000.0 + i)},
                                {"metadata_fingerprint", rt::Value(42)},
                                {"data", rt::Value(payload())},
                                {"is_realtime", rt::Value(0)}},
                               kTable, nullptr);
        }
        return true;
    });
}

void BM_StoreInsert(benchmark::State& state) {
    clearTable();
    for (auto _ : state) insertBatchThroughStore();
    state.SetItemsProcessed(state.iterations() * kRowsPerBatch);
}

void BM_BareInsert(benchmark::State& state) {
    sqlite3* db = fixture().store->sqliteHandle();
    clearTable();
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
                       "VALUES (?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
        for (int i = 0; i < kRowsPerBatch; ++i) {
            sqlite3_bind_text(insert, 1, "_e", -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 2, 1700000000.0 + i);
            sqlite3_bind_int64(insert, 3, 42);
            sqlite3_bind_blob(insert, 4, payload().data(), static_cast<int>(payload().size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 5, 0);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "END TRANSACTION", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    state.SetItemsProcessed(state.iterations() * kRowsPerBatch);
}

void fillForReading() {
    clearTable();
    insertBatchThroughStore();
}

void BM_StoreRead(benchmark::State& state) {
    fillForReading();
    APMSqliteStore& store = *fixture().store;
    const std::string query =
        "SELECT rowid, name, timestamp, metadata_fingerprint, data, is_realtime FROM raw_events WHERE "
        "metadata_fingerprint = ? ORDER BY rowid";
    for (auto _ : state) {
        auto rows = store.recordsForQuery(query, {rt::Value(42)}, nullptr);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * kRowsPerBatch);
}

void BM_BareRead(benchmark::State& state) {
    fillForReading();
    sqlite3* db = fixture().store->sqliteHandle();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT rowid, name, timestamp, metadata_fingerprint, data, is_realtime FROM raw_events WHERE "
                       "metadata_fingerprint = ? ORDER BY rowid",
                       -1, &select, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(select, 1, 42);
        std::int64_t sum = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_int64(select, 0);
            benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            sum += static_cast<std::int64_t>(sqlite3_column_double(select, 2));
            sum += sqlite3_column_int64(select, 3);
            benchmark::DoNotOptimize(sqlite3_column_blob(select, 4));
            sum += sqlite3_column_bytes(select, 4) + sqlite3_column_int64(select, 5);
        }
        sqlite3_reset(select);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(select);
    state.SetItemsProcessed(state.iterations() * kRowsPerBatch);
}

}  // namespace

BENCHMARK(BM_BareInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreRead)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
