// CPU per event through the controller's event writing road into the
// measurement database (10 parameters, 5 user properties stored) at 0,
// 10,000 and 100,000 stored raw events, beside a bare loop that writes the
// same raw-event and metadata rows with prepared statements on the same
// connection (so the same journal settings, disk flushes off for both), one
// transaction per event, in the same run.
//
// Bundling one full bundle (as many of those events as the default limits
// admit: at most 1,000 within 64 KiB) with 100 audiences of 10 event filters
// each stored, beside a bare loop that reads the same rows, decodes them,
// encodes them as one bundle with the codec and deletes them, in one
// transaction.
//
// Events per second end to end: events logged through the controller's
// public logEvent, stored as raw rows, bundled (against the same 100
// audiences) and uploaded by the real uploader over libcurl to the loopback
// server, which decodes every batch and counts its events; beside a loop
// that POSTs the same encoded batches straight through the same HTTP client
// to the same server; with the disk flushes on, as the program runs, and
// off. Every ratio is printed at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementBundler.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/engine/APMRawEventMetadata.h"
#include "analytics/engine/ZEZAzuvizaHttpClient.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMAudienceRecords.h"
#include "analytics/storage/APMDailyCounts.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMSqliteStore.h"
#include "analytics/storage/APMUserAttribute.h"
#include "platform/linux/LinuxBackends.h"
#include "runtime/Runtime.h"
#include "support/LoopbackServer.h"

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
// Events logged per end-to-end round, and the uploads a round may take.
// libcurl labels a POST body sent without a content type as form data, and
// the loopback server refuses form bodies over 8 KiB with a 413: a round's
// batch stays under that.
constexpr int kUploadEvents = 40;
constexpr int kMaxUploadsPerRound = 10;
// Real time allowed for a loopback answer to arrive.
constexpr double kArrivalSeconds = 20;
constexpr const char* kUploadPath = "/a";

// The events of an encoded batch; none when it does not decode.
std::int64_t eventsOfBatch(const std::string& body) {
    auto batch = APMPBMeasurementBatch::initWithBuffer(std::vector<std::uint8_t>(body.begin(), body.end()));
    if (!batch) return 0;
    std::int64_t events = 0;
    for (const auto& bundle : APMPBGetRepeatedMessages(batch.get(), 0, &APMPBMeasurementBundle::messageClass())) {
        events += static_cast<std::int64_t>(
            APMPBGetRepeatedMessages(bundle.get(), APMBundleSlot::kEvents, &APMPBEvent::messageClass()).size());
    }
    return events;
}

struct Fixture {
    std::filesystem::path folder;
    // The collection service: decodes every batch it is sent.
    testsupport::LoopbackServer server;
    std::atomic<std::int64_t> decodedEvents{0};
    std::shared_ptr<ZEZAzuvizaHttpClient> network;
    // Offline but for the end-to-end figure, so that no upload takes the
    // rows the storage and bundling figures work on.
    std::atomic<bool> online{false};
    std::unique_ptr<rt::Runtime> runtime;
    std::shared_ptr<APMMeasurement> measurement;
    APMParameterObjects parameters;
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
        server.handle("POST", kUploadPath, [this](const testsupport::ReceivedRequest& request) {
            decodedEvents += eventsOfBatch(request.body);
            return testsupport::CannedResponse{204, "", "text/plain", {}};
        });
        APMRemoteConfig::setEndpoints({server.origin(), server.origin(), server.origin()});
        network = ZEZAzuvizaHttpClient::make(platform::makeHttpClientCurl(), [this] { return online.load(); });
        auto scheduler = APMScheduler::initWithWorkerQueueLabel(APMMeasurement::kWorkerQueueLabel);
        auto alarm =
            APMAlarm::initWithDispatchQueue(scheduler->sharedWorkerQueue(), APMMeasurement::kMeasurementTimerName);
        measurement = APMMeasurement::initWithDatabaseName(APMMeasurement::kDatabaseName,
                                                           APMPersistedConfig::sharedInstance(), network,
                                                           std::move(scheduler), std::move(alarm), kAppID, true,
                                                           false, {}, nullptr);
        runtime->runUntilIdle();
        if (!measurement || !measurement->database()) {
            std::fprintf(stderr, "cannot start the measurement controller\n");
            std::exit(1);
        }
        // A fresh configuration: uploads go out without fetching one first.
        measurement->identity()->setAppIDFromVUV(kAppID);
        APMError error;
        measurement->database()->updateRemoteConfigSuccessfulTimestamp(runtime->clock().now(), &error);
        for (int i = 0; i < kUserProperties; ++i) {
            auto property = APMUserAttribute::initWithOrigin("app", std::string("property").append(std::to_string(i)),
                                                             APMValue::initWithInt64(i), 1700000000);
            measurement->database()->updateUserAttribute(&*property, &error);
        }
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
    // One upload on the worker queue, waited for until its answer is handled.
    bool uploadOnce() {
        auto m = measurement;
        m->scheduler()->scheduleOnWorkerQueueBlockID("bench", [m] { m->uploadData(); });
        runtime->runUntilIdle();
        const bool answered = runtime->runUntil([m] { return !m->isNetworkRequestPending(); }, kArrivalSeconds);
        runtime->runUntilIdle();
        return answered;
    }
    std::int64_t waitingRows() {
        return countOf("SELECT count(*) FROM raw_events") + countOf("SELECT count(*) FROM queue");
    }
    // Logs the events through the controller, then uploads until nothing
    // waits; false when the server did not decode every event.
    bool logAndUpload(int count) {
        const std::int64_t before = decodedEvents.load();
        // Stamped now: the uploader drops bundles too old to send.
        auto current = APMEvent::initWithOrigin("app", true, "shop", runtime->clock().now(), 0, parameters);
        for (int i = 0; i < count; ++i) measurement->logEvent(current);
        runtime->runUntilIdle();
        for (int upload = 0; upload < kMaxUploadsPerRound && waitingRows() > 0; ++upload) {
            if (!uploadOnce()) return false;
        }
        return decodedEvents.load() - before == count;
    }
    // Adds that many raw events like the road's (one fingerprint, one
    // second apart, ending just before the benchmark's events).
    void fillRawEvents(std::int64_t count) {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(handle(),
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                           "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
                           "SELECT 'shop', ? - i, ?, ?, 0 FROM n",
                           -1, &insert, nullptr);
        sqlite3_bind_int64(insert, 1, count);
        sqlite3_bind_double(insert, 2, 1700000000.0);
        sqlite3_bind_int64(insert, 3, fingerprint);
        sqlite3_bind_blob(insert, 4, eventBytes.data(), static_cast<int>(eventBytes.size()), SQLITE_STATIC);
        if (count > 0) sqlite3_step(insert);
        sqlite3_finalize(insert);
    }
    // Deletes the oldest rows beyond that many, as the store's own trimming
    // does. Taking the newest away instead would take every row of the
    // latest time with it, which the store's tally of the latest time can
    // only learn again by a full scan, a scan no user's events cause.
    void trimRawEventsTo(std::int64_t count) {
        sqlite3_stmt* trim = nullptr;
        sqlite3_prepare_v2(handle(),
                           "DELETE FROM raw_events WHERE rowid IN (SELECT rowid FROM raw_events ORDER BY rowid "
                           "LIMIT max((SELECT count(*) FROM raw_events) - ?, 0))",
                           -1, &trim, nullptr);
        sqlite3_bind_int64(trim, 1, count);
        sqlite3_step(trim);
        sqlite3_finalize(trim);
    }
};

// Made and ended by main: the runtime and its worker threads must be gone
// before the program's statics (which the SDK's workers read) are destroyed
// at exit.
std::unique_ptr<Fixture> gFixture;

Fixture& fixture() { return *gFixture; }

// The write figures are CPU per event with disk flushes off on the shared
// connection (both sides alike), so that they show the road's own work and
// not the disk's; the end-to-end figure keeps the flushes on.
class FlushesOff {
public:
    explicit FlushesOff(Fixture& f) : f_(f) { f_.execute("PRAGMA synchronous = OFF"); }
    ~FlushesOff() { f_.execute("PRAGMA synchronous = FULL"); }

private:
    Fixture& f_;
};

void BM_BareEventWrite(benchmark::State& state) {
    Fixture& f = fixture();
    FlushesOff flushesOff(f);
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

// The road at a fixed number of stored raw events (the argument): the table
// is filled to that size once, and after each batch as many of the oldest
// rows are taken away again, so the figure does not drift with the
// iteration count.
// At the stored-events limit every write also deletes the oldest row.
void BM_HandleEventOnWorkerQueue(benchmark::State& state) {
    Fixture& f = fixture();
    const std::int64_t stored = state.range(0);
    FlushesOff flushesOff(f);
    f.execute("DELETE FROM raw_events");
    f.fillRawEvents(stored);
    for (auto _ : state) {
        state.PauseTiming();
        f.resetDailyCounts();
        const std::int64_t before = f.countOf("SELECT max(rowid) FROM raw_events");
        state.ResumeTiming();
        f.writeBatch(kEventsPerBatch);
        state.PauseTiming();
        if (f.countOf("SELECT max(rowid) FROM raw_events") != before + kEventsPerBatch) {
            state.SkipWithError("the road did not store every event");
        }
        f.trimRawEventsTo(stored);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerBatch);
    state.counters["stored"] = static_cast<double>(stored);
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

// The same batches the uploader sent, POSTed straight through the same HTTP
// client to the same server, one after another as the uploader sends them.
void BM_BarePostBatches(benchmark::State& state) {
    Fixture& f = fixture();
    f.online = true;
    f.execute("DELETE FROM raw_events");
    f.execute("DELETE FROM queue");
    f.resetDailyCounts();
    const std::size_t sent = f.server.requestsTo(kUploadPath).size();
    if (!f.logAndUpload(kUploadEvents)) {
        state.SkipWithError("the uploader did not deliver every event");
        return;
    }
    std::vector<std::vector<std::uint8_t>> bodies;
    const auto requests = f.server.requestsTo(kUploadPath);
    for (std::size_t i = sent; i < requests.size(); ++i) {
        bodies.emplace_back(requests[i].body.begin(), requests[i].body.end());
    }
    const std::string url = f.server.url(kUploadPath);
    auto queue = f.measurement->scheduler()->sharedWorkerQueue();
    for (auto _ : state) {
        const std::int64_t before = f.decodedEvents.load();
        for (const auto& body : bodies) {
            auto answered = std::make_shared<std::atomic<bool>>(false);
            f.network->postURL(url, {}, body, queue, false,
                               [answered](const std::optional<ZEZAzuviza::HTTPResponse>&,
                                          const std::vector<std::uint8_t>&,
                                          const std::optional<APMError>&) { answered->store(true); });
            if (!f.runtime->runUntil([answered] { return answered->load(); }, kArrivalSeconds)) {
                state.SkipWithError("no answer from the server");
                return;
            }
        }
        if (f.decodedEvents.load() - before != kUploadEvents) {
            state.SkipWithError("the server did not decode every event");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kUploadEvents);
    state.counters["batches"] = static_cast<double>(bodies.size());
}

// Arg 1 keeps the disk flushes on (the program's setting), arg 0 turns them
// off, to show how much of the figure the flushes take.
void BM_LogBundleUpload(benchmark::State& state) {
    Fixture& f = fixture();
    std::optional<FlushesOff> flushesOff;
    if (state.range(0) == 0) flushesOff.emplace(f);
    f.online = true;
    f.execute("DELETE FROM raw_events");
    f.execute("DELETE FROM queue");
    for (auto _ : state) {
        state.PauseTiming();
        f.resetDailyCounts();
        state.ResumeTiming();
        if (!f.logAndUpload(kUploadEvents)) {
            state.SkipWithError("the uploader did not deliver every event");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kUploadEvents);
}

// Prints the usual table, then each measured benchmark against its bare loop.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
                cpuTimes_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        struct Pair {
            const char* measured;
            const char* baseline;
            const char* line;
            bool cpu = false;
        };
        const Pair pairs[] = {
            {"BM_HandleEventOnWorkerQueue/0", "BM_BareEventWrite",
             "handleEventOnWorkerQueue, empty table: %.3gx the speed of the bare prepared-statement loop (CPU, flushes off)\n", true},
            {"BM_HandleEventOnWorkerQueue/10000", "BM_BareEventWrite",
             "handleEventOnWorkerQueue, 10,000 rows: %.3gx the speed of the bare prepared-statement loop (CPU, flushes off)\n", true},
            {"BM_HandleEventOnWorkerQueue/100000", "BM_BareEventWrite",
             "handleEventOnWorkerQueue, 100,000 rows: %.3gx the speed of the bare prepared-statement loop (CPU, flushes off)\n", true},
            {"BM_HandleEventOnWorkerQueue/10000", "BM_HandleEventOnWorkerQueue/0",
             "handleEventOnWorkerQueue, 10,000 rows: %.3gx the speed at an empty table\n", true},
            {"BM_HandleEventOnWorkerQueue/100000", "BM_HandleEventOnWorkerQueue/0",
             "handleEventOnWorkerQueue, 100,000 rows: %.3gx the speed at an empty table\n", true},
            {"BM_BundleRawEvents", "BM_BareBundleRows",
             "bundleRawEvents: %.3gx the speed of the bare read-encode-delete loop\n"},
            {"BM_LogBundleUpload/1/real_time", "BM_BarePostBatches/real_time",
             "events end to end into the loopback server, flushes on: %.3gx the speed of POSTing the same batches\n"},
            {"BM_LogBundleUpload/0/real_time", "BM_BarePostBatches/real_time",
             "events end to end into the loopback server, flushes off: %.3gx the speed of POSTing the same batches\n"},
        };
        for (const Pair& pair : pairs) {
            auto& times = pair.cpu ? cpuTimes_ : times_;
            if (!times.count(pair.measured) || !times.count(pair.baseline) || times[pair.measured] <= 0) continue;
            std::printf(pair.line, times[pair.baseline] / times[pair.measured]);
        }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> cpuTimes_;
};

}  // namespace

BENCHMARK(BM_BareEventWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandleEventOnWorkerQueue)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBundleRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BundleRawEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePostBatches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LogBundleUpload)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gFixture = std::make_unique<Fixture>();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    gFixture.reset();
    return 0;
}
