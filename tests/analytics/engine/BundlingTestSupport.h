/*
 * Fixture for bundling tests. SetUp builds a measurement with the real audience evaluation, stores
 * the default bundle metadata and keeps its fingerprint. Tests then insert raw events, call
 * bundle() to run the bundler once on the worker queue, and inspect the outcome. The readers open
 * the database file through their own sqlite connection, so they see only what the engine has
 * written. Monitor reports are cleared at the end of SetUp, so countOf() counts only reports
 * raised by the test itself.
 */
#pragma once

// A controller over a real database file, with raw events written straight
// into it, and readers of what bundling leaves behind: the raw-event rows,
// the queue rows (inflated with zlib and decoded) and the aggregates.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MeasurementTestSupport.h"
#include "analytics/MeasurementConfigs.h"
#include "analytics/engine/APMAudience.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMEventSampler.h"
#include "analytics/engine/APMMeasurementBundler.h"
#include "analytics/engine/APMMeasurementEngineServices.h"
#include "analytics/engine/APMRawEventMetadata.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMDataMD5.h"
#include "analytics/proto/APMPBSlots.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMEventAggregates.h"
#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/foundation/APMScheduler.h"

namespace bundlingtest {

// Used both to build the measurement and in the default metadata, so raw events and their metadata
// name the same app.
inline constexpr const char* kAppID = "1:123:ios:abc";
// 2026-12-10 10:59:59 UTC.
inline constexpr double kBeforeTheHour = 1796900399;

// One queued bundle as the file holds it.
struct QueueRow {
    std::int64_t rowID = 0;
    double endTimestamp = 0;
    bool realtime = false;
    std::unique_ptr<APMPBMeasurementBundle> bundle;
};

// 16 + MAX_WBITS makes inflate expect a gzip header and trailer. Each pass inflates into a
// 16384-byte chunk and appends what it produced, the chunk size minus the space left; a 40000-byte
// result takes passes of 16384, 16384 and 7232. The loop stops once inflate returns anything but
// Z_OK. Only Z_STREAM_END passes the check, but whatever was produced is returned either way.
inline std::vector<std::uint8_t> gunzip(const std::vector<std::uint8_t>& data) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}

class BundlingTest : public measurementtest::MeasurementTest {
protected:
    void SetUp() override {
        // Runs after the base constructor's installFakes(), so the factory below replaces the
        // recording audience factory for this fixture.
        APMMeasurementEngineServices::installIfNeeded();
        // The real audience evaluation over the controller's database, in
        // place of the recording double.
        APMAudience::installFactory(
            [](std::shared_ptr<APMDatabase> database) { return std::make_shared<APMAudience>(std::move(database)); });
        auto scheduler = APMScheduler::initWithWorkerQueueLabel(APMMeasurement::kWorkerQueueLabel);
        auto alarm =
            APMAlarm::initWithDispatchQueue(scheduler->sharedWorkerQueue(), APMMeasurement::kMeasurementTimerName);
        // Built like MeasurementTest::makeMeasurement with enabled true and deactivated false, but
        // for kAppID.
        measurement_ = APMMeasurement::initWithDatabaseName(APMMeasurement::kDatabaseName,
                                                            APMPersistedConfig::sharedInstance(), nullptr,
                                                            std::move(scheduler), std::move(alarm), kAppID, true,
                                                            false, {}, nullptr);
        // Lets work queued on the worker queue during construction finish before the database is
        // checked.
        drain();
        ASSERT_TRUE(measurement_ && measurement_->database());
        // Raw events inserted without an explicit fingerprint refer to this metadata.
        fingerprint_ = storeMetadata(*metadata(kAppID));
        monitor_->reports.clear();
    }

    APMDatabase& database() { return *measurement_->database(); }

    void configure(std::unique_ptr<APMPBMeasurementConfig> config) {
        // An ASSERT in a void helper ends only this helper; the calling test keeps running.
        ASSERT_TRUE(measurement_->remoteConfigInstance()->updateMeasurementConfig(config.get()));
    }
    static std::unique_ptr<APMPBMeasurementConfig> config(const std::map<std::string, std::string>& settings) {
        return analyticstest::configurationWithSettings(kAppID, settings);
    }
    struct EventConfig {
        std::string name;
        bool blocklisted = false;
        bool conversion = false;
        std::optional<std::int32_t> samplingRate;
    };
    static void addEventConfig(APMPBMeasurementConfig& config, const EventConfig& entry) {
        // Reads the existing slot-4 entries and writes them back with the new one appended, so
        // calls accumulate. Blocklisted and conversion are always written, the sampling rate only
        // when given.
        auto items = *APMPBGetRepeated(&config, 4, &APMPBEventConfig::messageClass());
        std::shared_ptr<NANOMessageBase> message = APMPBEventConfig::initWithBuffer({});
        APMPBSetStringField(message.get(), 0, entry.name);
        APMPBSetBoolField(message.get(), 1, entry.blocklisted);
        APMPBSetBoolField(message.get(), 2, entry.conversion);
        if (entry.samplingRate) APMPBSetInt32Field(message.get(), 3, *entry.samplingRate);
        items.push_back(message);
        APMPBSetRepeated(&config, 4, &items);
    }

    // Bundle metadata of an app, with an advertising identifier when given.
    static std::unique_ptr<APMPBMeasurementBundle> metadata(const std::string& appID,
                                                            std::optional<std::string> advertisingID = {}) {
        auto bundle = APMPBMeasurementBundle::initWithBuffer({});
        APMPBSetInt32Field(bundle.get(), APMBundleSlot::kProtocolVersion, 1);
        APMPBSetStringField(bundle.get(), APMBundleSlot::kPlatform, APMRawEventMetadata::kPlatformName);
        APMPBSetStringField(bundle.get(), APMBundleSlot::kAppID, appID);
        // A different advertising ID changes the serialized bytes and so the fingerprint that
        // storeMetadata returns.
        if (advertisingID) APMPBSetStringField(bundle.get(), APMBundleSlot::kResettableDeviceID, *advertisingID);
        return bundle;
    }
    std::int64_t storeMetadata(const APMPBMeasurementBundle& metadata) {
        APMError error;
        EXPECT_TRUE(database().insertIfNotExistsRawEventMetadata(metadata, &error));
        // The fingerprint is the low 64 bits of the MD5 of the serialized metadata, so equal
        // metadata always yields an equal fingerprint.
        return apm_64LSBMD5(metadata.protoBuffer()->toVector());
    }

    static std::shared_ptr<APMEvent> event(const std::string& name, double timestamp,
                                           const APMParameterObjects& parameters = {}) {
        // The second argument is true for names that do not start with an underscore; an empty
        // name reads the terminating null there and counts as public.
        auto made = APMEvent::initWithOrigin("app", name[0] != '_', name, timestamp, 0, parameters);
        EXPECT_TRUE(made) << name;
        return made;
    }
    static APMParameterObject integer(std::int64_t value) { return APMValue::initWithInt64(value); }
    // Appends an integer parameter to an event message, as internal
    // parameters of public events arrive from the pipeline.
    static void addParameter(APMPBEvent& event, const std::string& name, std::int64_t value) {
        std::shared_ptr<NANOMessageBase> param = APMPBEventParam::initWithBuffer({});
        APMPBSetStringField(param.get(), 0, name);
        APMPBSetInt64Field(param.get(), 2, value);
        auto params =
            APMPBGetRepeated(&event, 0, &APMPBEventParam::messageClass()).value_or(std::vector<APMPBObject>{});
        params.emplace_back(param);
        APMPBSetRepeated(&event, 0, &params);
    }

    void insert(const std::shared_ptr<APMEvent>& e, std::optional<std::int64_t> fingerprint = {},
                bool realtime = false) {
        APMError error;
        ASSERT_TRUE(e);
        // The default metadata goes with the last raw event of its run.
        if (!fingerprint) storeMetadata(*metadata(kAppID));
        ASSERT_TRUE(database().insertRawEvent(e.get(), fingerprint.value_or(fingerprint_), realtime, &error));
    }
    void insert(const std::string& name, double timestamp, const APMParameterObjects& parameters = {}) {
        insert(event(name, timestamp, parameters));
    }

    // One call of the bundler on the worker queue.
    bool bundle(APMEventSampler::RandomSource random = nullptr) {
        bool answer = false;
        auto m = measurement_;
        // The lambda holds its own shared pointer to the measurement. answer is captured by
        // reference and read only after drain() returns, so the block must have run by then.
        measurement_->scheduler()->scheduleOnWorkerQueueBlockID("test", [&answer, m, random] {
            // A new bundler is made for each call with the given random source, which is nullptr
            // unless one is passed.
            answer = APMMeasurementBundler(*m, random).bundleRawEvents();
        });
        drain();
        return answer;
    }

    template <class Row>
    void query(const std::string& sql, Row&& row) {
        sqlite3* db = nullptr;
        // Each query opens its own connection to the engine's database file and closes it
        // afterwards.
        ASSERT_EQ(sqlite3_open(measurement_->database()->databasePath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW) row(statement);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    std::vector<std::string> rawEventNames() {
        std::vector<std::string> names;
        query("SELECT name FROM raw_events ORDER BY rowid", [&](sqlite3_stmt* s) {
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        });
        return names;
    }
    std::int64_t count(const std::string& table) {
        // Stays -1 if the query yields no row or an assertion ends query early.
        std::int64_t n = -1;
        query("SELECT COUNT(*) FROM " + table, [&](sqlite3_stmt* s) { n = sqlite3_column_int64(s, 0); });
        return n;
    }
    std::vector<QueueRow> queue() {
        std::vector<QueueRow> rows;
        query("SELECT rowid, data, bundle_end_timestamp, is_realtime FROM queue ORDER BY rowid",
              [&](sqlite3_stmt* s) {
                  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 1));
                  // The data column holds the gzip-compressed bundle, which is inflated before
                  // parsing; a parse failure fails the test, but the row is still kept.
                  auto plain = gunzip({bytes, bytes + sqlite3_column_bytes(s, 1)});
                  QueueRow row;
                  row.rowID = sqlite3_column_int64(s, 0);
                  row.endTimestamp = sqlite3_column_double(s, 2);
                  // is_realtime counts as true only when it equals 1.
                  row.realtime = sqlite3_column_int(s, 3) == 1;
                  row.bundle = APMPBMeasurementBundle::initWithBuffer(plain);
                  EXPECT_TRUE(row.bundle);
                  rows.push_back(std::move(row));
              });
        return rows;
    }

    static std::vector<std::shared_ptr<NANOMessageBase>> eventsOf(const APMPBMeasurementBundle& bundle) {
        return APMPBGetRepeatedMessages(&bundle, APMBundleSlot::kEvents, &APMPBEvent::messageClass());
    }
    static std::vector<std::string> eventNamesOf(const APMPBMeasurementBundle& bundle) {
        std::vector<std::string> names;
        // Slot 1 of an event message is read as its name; an event without one is listed as "?".
        for (const auto& e : eventsOf(bundle)) names.push_back(APMPBGetString(e.get(), 1).value_or("?"));
        return names;
    }
    // The parameters of an event message: name to integer or text.
    static std::map<std::string, rt::Value> parametersOf(const NANOMessageBase& event) {
        std::map<std::string, rt::Value> out;
        for (const auto& p : APMPBGetRepeatedMessages(&event, 0, &APMPBEventParam::messageClass())) {
            const std::string name = APMPBGetString(p.get(), 0).value_or("");
            // A parameter with text in slot 1 is read as text, otherwise as the int64 in slot 2.
            // Nameless parameters share the key "", and a later duplicate name overwrites an
            // earlier one.
            if (APMPBHasField(p.get(), 1)) {
                out[name] = rt::Value(*APMPBGetString(p.get(), 1));
            } else {
                out[name] = rt::Value(APMPBGetInt64(p.get(), 2));
            }
        }
        return out;
    }
    std::optional<APMEventAggregates> aggregates(const std::string& name) {
        APMError error;
        return database().eventAggregatesWithName(name, &error);
    }
    int countOf(std::int64_t code) const {
        int n = 0;
        // Each matching report adds 1, since the comparison converts to 0 or 1.
        for (const auto& r : monitor_->reports) n += r.code == code;
        return n;
    }

    std::shared_ptr<APMMeasurement> measurement_;
    std::int64_t fingerprint_ = 0;
};

}  // namespace bundlingtest
