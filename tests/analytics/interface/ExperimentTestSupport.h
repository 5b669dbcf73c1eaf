/*
 * Builders and fakes for the experiment tests. flagMessage feeds snapshotMessage, which feeds
 * responseBytes, to write the wire messages of an experiment answer through the field-access
 * helpers, and gzip wraps those bytes as the service sends them. ScriptedNetwork stands in for the
 * HTTP layer: it hands out queued answers in the order POSTs arrive and keeps every request.
 * rowsOf and execute open an experiment database file with SQLite directly, so tests can read the
 * stored snapshots, or change the file, apart from the engine.
 */
#pragma once

#include <sqlite3.h>
#include <zlib.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analytics/engine/ZEZAzuviza.h"
#include "analytics/interface/APMESnapshot.h"
#include "analytics/proto/APMPBExperiment.h"
#include "analytics/proto/APMPBExperimentResponse.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBFlag.h"
#include "analytics/proto/APMPBSdkResponse.h"
#include "analytics/proto/APMPBSnapshot.h"
#include "runtime/Queue.h"

namespace experimenttest {

// A gzip stream made by zlib itself, as the service sends its answers.
inline std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& data) {
    // Zero-initialising the stream leaves zalloc, zfree and opaque null, which tells zlib to use
    // its default allocator.
    z_stream stream{};
    // Adding 16 to MAX_WBITS makes deflate write a gzip header and trailer rather than a zlib
    // wrapper.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the most bytes the whole input can take, so one Z_FINISH call below can
    // finish the stream.
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // The buffer was sized to the bound, so it is cut back to the bytes actually written.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Wire messages of the experiment answer, written through the field access.
struct FlagSpec {
    std::string name;
    // Each optional field is written only when it is set, so a flag with neither value carries
    // only its name.
    std::optional<std::int64_t> integer = std::nullopt;
    std::optional<std::string> text = std::nullopt;
};
struct ExperimentSpec {
    std::int32_t experimentID;
    std::vector<FlagSpec> flags;
};

// An empty name leaves field 0 absent, not written as an empty string.
inline std::shared_ptr<APMPBFlag> flagMessage(const FlagSpec& spec) {
    std::shared_ptr<APMPBFlag> flag = APMPBFlag::initWithBuffer({});
    if (!spec.name.empty()) APMPBSetStringField(flag.get(), 0, spec.name);
    if (spec.integer) APMPBSetInt64Field(flag.get(), 1, *spec.integer);
    if (spec.text) APMPBSetStringField(flag.get(), 2, *spec.text);
    return flag;
}

// An empty SDK name leaves field 0 unset. Each experiment gets its ID at field 0 and its flags as
// repeated field 1, and the experiments go into repeated field 1 of the snapshot. Empty lists are
// left unset rather than written empty.
inline std::shared_ptr<APMPBSnapshot> snapshotMessage(const std::string& SDKName,
                                                      const std::vector<ExperimentSpec>& experiments) {
    std::shared_ptr<APMPBSnapshot> snapshot = APMPBSnapshot::initWithBuffer({});
    if (!SDKName.empty()) APMPBSetStringField(snapshot.get(), 0, SDKName);
    std::vector<APMPBObject> items;
    for (const auto& spec : experiments) {
        std::shared_ptr<APMPBExperiment> experiment = APMPBExperiment::initWithBuffer({});
        APMPBSetInt32Field(experiment.get(), 0, spec.experimentID);
        std::vector<APMPBObject> flags;
        // Each message is upcast to the base message type before it is wrapped as a repeated item.
        for (const auto& flag : spec.flags) flags.emplace_back(std::shared_ptr<NANOMessageBase>(flagMessage(flag)));
        if (!flags.empty()) APMPBSetRepeated(experiment.get(), 1, &flags);
        items.emplace_back(std::shared_ptr<NANOMessageBase>(experiment));
    }
    if (!items.empty()) APMPBSetRepeated(snapshot.get(), 1, &items);
    return snapshot;
}

// Returns whatever initWithProtobuf gives for the built message, so this is nullopt when that
// decoding yields nothing.
inline std::optional<APMESnapshot> snapshot(const std::string& SDKName, const std::vector<ExperimentSpec>& experiments) {
    return APMESnapshot::initWithProtobuf(*snapshotMessage(SDKName, experiments));
}

struct SDKResponseSpec {
    std::string SDKName;
    std::optional<std::int32_t> status;
    // Unset experiments leave the answer's snapshot field absent. An empty list still writes a
    // snapshot message, one with nothing set.
    std::optional<std::vector<ExperimentSpec>> experiments;
};

// Snapshots go in repeated field 0 and SDK answers in repeated field 1. Each answer has its name
// at 0, its status at 1, and at 2 a snapshot built with no SDK name. The result is the plain
// serialized bytes, and callers gzip them themselves.
inline std::vector<std::uint8_t> responseBytes(const std::vector<std::shared_ptr<APMPBSnapshot>>& snapshots,
                                               const std::vector<SDKResponseSpec>& SDKResponses = {}) {
    auto response = APMPBExperimentResponse::initWithBuffer({});
    std::vector<APMPBObject> items(snapshots.begin(), snapshots.end());
    if (!items.empty()) APMPBSetRepeated(response.get(), 0, &items);
    std::vector<APMPBObject> answers;
    for (const auto& spec : SDKResponses) {
        std::shared_ptr<APMPBSdkResponse> answer = APMPBSdkResponse::initWithBuffer({});
        if (!spec.SDKName.empty()) APMPBSetStringField(answer.get(), 0, spec.SDKName);
        if (spec.status) APMPBSetInt32Field(answer.get(), 1, *spec.status);
        if (spec.experiments) APMPBSetMessage(answer.get(), 2, *snapshotMessage("", *spec.experiments));
        answers.emplace_back(std::shared_ptr<NANOMessageBase>(answer));
    }
    if (!answers.empty()) APMPBSetRepeated(response.get(), 1, &answers);
    return response->protoBuffer()->toVector();
}

// A network that answers every POST on the caller's queue with the next
// scripted answer (a transport failure when none is left) and keeps what
// was posted.
class ScriptedNetwork final : public ZEZAzuviza {
public:
    struct Answer {
        std::int64_t status = 200;
        std::vector<std::uint8_t> body;
    };
    struct Post {
        std::string url;
        std::vector<std::uint8_t> body;
    };

    void answer(std::int64_t status, std::vector<std::uint8_t> body = {}) { answers.push_back({status, std::move(body)}); }

    // The post is recorded first, so the returned handle counts it: the first POST returns
    // "session-1". The answer is taken at call time, so answers match POSTs in call order whatever
    // order the completions run in. The completion always runs later on the given queue, never
    // inline. When no answer is left, it gets no response and an error of code -1.
    std::string postURL(const std::string& url, const Headers&, const std::vector<std::uint8_t>& payload,
                        std::shared_ptr<rt::Queue> queue, bool, Completion completion) override {
        posts.push_back({url, payload});
        std::optional<Answer> next;
        if (!answers.empty()) {
            next = std::move(answers.front());
            answers.pop_front();
        }
        queue->async([next, completion] {
            if (next) {
                completion(HTTPResponse{next->status, {}}, next->body, std::nullopt);
            } else {
                completion(std::nullopt, {}, APMError::apm_errorWithCode(-1, "offline"));
            }
        });
        return "session-" + std::to_string(posts.size());
    }
    // GET is never answered: the completion is dropped and an empty handle is returned.
    std::string getURL(const std::string&, const Headers&, std::shared_ptr<rt::Queue>, bool, Completion) override {
        return {};
    }
    void setTimeoutInterval(double) override {}
    bool isNetworkConnected() override { return true; }
    void setIsDebugMode(bool) override {}
    void setLoggerDelegate(std::weak_ptr<LoggerDelegate>) override {}
    void setReachabilityDelegate(std::weak_ptr<ReachabilityDelegate>) override {}

    std::deque<Answer> answers;
    std::vector<Post> posts;
};

// The rows of one table of an experiment database file, read with SQLite
// itself: SDK name, the decoded snapshot's experiment IDs, timestamp and
// the manual-activation column (nothing for NULL).
struct Row {
    std::string SDKName;
    std::vector<std::int64_t> experimentIDs;
    double timestamp;
    // Holds nullopt when the column is NULL, which sqlite3_column_int64 alone would read as 0.
    std::optional<std::int64_t> manuallyActivated;
};

inline std::vector<Row> rowsOf(const std::string& path, const std::string& table) {
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    // The handle is closed even when the open fails, since SQLite may have allocated one anyway.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    // The table name is spliced into the SQL text because identifiers cannot be bound. Ordering by
    // rowid returns rows in insertion order.
    const std::string query = "SELECT sdk_name, snapshotProto, timestamp, manually_activated FROM " + table +
                              " ORDER BY rowid";
    // If the statement cannot be prepared, for example when the table does not exist, no rows come
    // back, and finalize on the null statement does nothing.
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            Row row;
            row.SDKName = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 1));
            // The length is read after the blob pointer. A zero-length blob gives a null pointer
            // and an empty vector.
            std::vector<std::uint8_t> data(bytes, bytes + sqlite3_column_bytes(statement, 1));
            // A snapshot that fails to decode still gives a row, with no experiment IDs.
            if (auto decoded = APMESnapshot::initWithData(data)) {
                for (const auto& [id, experiment] : decoded->experimentsByExperimentID()) row.experimentIDs.push_back(id);
            }
            row.timestamp = sqlite3_column_double(statement, 2);
            if (sqlite3_column_type(statement, 3) != SQLITE_NULL) row.manuallyActivated = sqlite3_column_int64(statement, 3);
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Runs one statement on the file with SQLite itself.
inline bool execute(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // sqlite3_open opens read-write and creates a missing file, so a wrong path yields a new empty
    // database rather than a failure to open.
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    // True only when every statement in sql succeeds. No error message is requested, so there is
    // nothing to free.
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace experimenttest
