// Encode and decode throughput of an upload batch (100 bundles of 50 events
// of 10 parameters) through the message records, beside nanopb encoding and
// decoding the same data from plain static structures. Both sides produce the
// same bytes; the ratios are printed at the end of the run.

#include <benchmark/benchmark.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBMessages.h"
#include "bench_baseline.pb.h"

namespace {

// Each batch holds 100 × 50 × 10 = 50,000 parameters. Both builders below use these counts, and
// main prints them with the encoded size.
constexpr int kBundles = 100;
constexpr int kEvents = 50;
constexpr int kParams = 10;

// paramName(3) gives "param_3". The same helpers feed both builders, so the strings on the two
// sides match byte for byte.
std::string paramName(int k) { return "param_" + std::to_string(k); }
// Only seven distinct event names recur: eventName(9) and eventName(2) both give "event_2".
std::string eventName(int e) { return "event_" + std::to_string(e % 7); }
// Traced: timestamp(2, 5) = 1700000000000 + 2000 + 5 = 1700000002005. timestamp(b, kEvents) is one
// past the last event's value in that bundle.
int64_t timestamp(int b, int e) { return 1700000000000 + b * 1000 + e; }

// The batch as the engine builds it: through field access on the records.
std::unique_ptr<APMPBMeasurementBatch> makeRecordBatch() {
    // Vectors of APMPBObject are filled from the bottom up: parameters into an event, events into
    // a bundle, bundles into the batch. Each vector is handed to APMPBSetRepeated by pointer.
    std::vector<APMPBObject> bundles;
    for (int b = 0; b < kBundles; ++b) {
        std::vector<APMPBObject> events;
        for (int e = 0; e < kEvents; ++e) {
            std::vector<APMPBObject> params;
            for (int k = 0; k < kParams; ++k) {
                std::shared_ptr<APMPBEventParam> param = APMPBEventParam::initWithBuffer({});
                APMPBSetStringField(param.get(), 0, paramName(k));
                // Parameters split by k % 3. Of k = 0..9, four (0, 3, 6, 9) get a string, three
                // (1, 4, 7) get an int64 and three (2, 5, 8) get a double. The static builder uses
                // the same split, which main relies on when it compares the two encodings.
                if (k % 3 == 0) APMPBSetStringField(param.get(), 1, "value_" + std::to_string(e));
                // For k = 4 and e = 7 the int64 is 4007. For k = 5 and e = 8 the double below is 5
                // + 1.0 = 6.0.
                if (k % 3 == 1) APMPBSetInt64Field(param.get(), 2, k * 1000 + e);
                if (k % 3 == 2) APMPBSetDoubleField(param.get(), 4, k + e / 8.0);
                params.emplace_back(std::move(param));
            }
            std::shared_ptr<APMPBEvent> event = APMPBEvent::initWithBuffer({});
            APMPBSetRepeated(event.get(), 0, &params);
            APMPBSetStringField(event.get(), 1, eventName(e));
            APMPBSetInt64Field(event.get(), 2, timestamp(b, e));
            events.emplace_back(std::move(event));
        }
        std::shared_ptr<APMPBMeasurementBundle> bundle = APMPBMeasurementBundle::initWithBuffer({});
        APMPBSetInt32Field(bundle.get(), 0, 1);
        APMPBSetRepeated(bundle.get(), 1, &events);
        APMPBSetInt64Field(bundle.get(), 4, timestamp(b, 0));
        APMPBSetInt64Field(bundle.get(), 5, timestamp(b, kEvents));
        APMPBSetStringField(bundle.get(), 8, "macos");
        APMPBSetStringField(bundle.get(), 14, "com.example.stereovane");
        bundles.emplace_back(std::move(bundle));
    }
    auto batch = APMPBMeasurementBatch::initWithBuffer({});
    APMPBSetRepeated(batch.get(), 0, &bundles);
    return batch;
}

// snprintf cuts the text to capacity - 1 characters and writes a terminating NUL when capacity is
// nonzero. An overlong string therefore comes out shorter and would make main's byte comparison
// fail.
void copyText(char* destination, size_t capacity, const std::string& text) {
    std::snprintf(destination, capacity, "%s", text.c_str());
}

// The same data in nanopb's static structures, one per bundle.
struct StaticBatch {
    // Holds kBundles structures. makeStaticBatch fills them for encoding, and
    // BM_DecodeStaticBaseline reuses them as decode targets.
    std::vector<benchbase_Bundle> bundles;
    // Index of the next slot decodeBundle writes. It must be set back to 0 before each decode.
    size_t decoded = 0;
};

// nanopb encode callback for the batch's repeated bundle field: it writes a tag and a
// length-delimited submessage for each bundle in order. Returning false makes the whole encode
// fail. pb_get_encoded_size invokes it as well, so sizing and writing each walk all bundles.
bool encodeBundles(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* batch = static_cast<const StaticBatch*>(*arg);
    for (const benchbase_Bundle& bundle : batch->bundles) {
        if (!pb_encode_tag_for_field(stream, field) || !pb_encode_submessage(stream, benchbase_Bundle_fields, &bundle)) {
            return false;
        }
    }
    return true;
}

// nanopb decode callback, called once per bundle found in the stream, decoding straight into the
// next preallocated slot. If the stream holds more than kBundles bundles, it returns false and
// pb_decode fails instead of indexing past the vector.
bool decodeBundle(pb_istream_t* stream, const pb_field_t* field, void** arg) {
    auto* batch = static_cast<StaticBatch*>(*arg);
    if (batch->decoded >= batch->bundles.size()) return false;
    return pb_decode(stream, benchbase_Bundle_fields, &batch->bundles[batch->decoded++]);
}

std::unique_ptr<StaticBatch> makeStaticBatch() {
    auto batch = std::make_unique<StaticBatch>();
    batch->bundles.resize(kBundles);
    for (int b = 0; b < kBundles; ++b) {
        benchbase_Bundle& bundle = batch->bundles[b];
        // init_zero clears every has_ flag and count, so only the fields set below reach the
        // encoding.
        bundle = benchbase_Bundle_init_zero;
        bundle.has_protocol = true;
        bundle.protocol = 1;
        bundle.events_count = kEvents;
        for (int e = 0; e < kEvents; ++e) {
            benchbase_Event& event = bundle.events[e];
            event.params_count = kParams;
            for (int k = 0; k < kParams; ++k) {
                benchbase_Param& param = event.params[k];
                param.has_name = true;
                copyText(param.name, sizeof param.name, paramName(k));
                if (k % 3 == 0) {
                    param.has_string_value = true;
                    copyText(param.string_value, sizeof param.string_value, "value_" + std::to_string(e));
                }
                if (k % 3 == 1) {
                    param.has_int_value = true;
                    param.int_value = k * 1000 + e;
                }
                if (k % 3 == 2) {
                    param.has_double_value = true;
                    param.double_value = k + e / 8.0;
                }
            }
            event.has_name = true;
            copyText(event.name, sizeof event.name, eventName(e));
            event.has_timestamp = true;
            event.timestamp = timestamp(b, e);
        }
        bundle.has_start = true;
        bundle.start = timestamp(b, 0);
        bundle.has_end = true;
        bundle.end = timestamp(b, kEvents);
        bundle.has_platform = true;
        copyText(bundle.platform, sizeof bundle.platform, "macos");
        bundle.has_app_id = true;
        copyText(bundle.app_id, sizeof bundle.app_id, "com.example.stereovane");
    }
    return batch;
}

benchbase_Batch batchOf(const StaticBatch& batch) {
    benchbase_Batch message = benchbase_Batch_init_zero;
    message.bundles.funcs.encode = encodeBundles;
    // nanopb's arg is a non-const void pointer, hence the const_cast. encodeBundles only reads
    // through it.
    message.bundles.arg = const_cast<StaticBatch*>(&batch);
    return message;
}

std::vector<uint8_t> encodeStatic(const StaticBatch& batch) {
    benchbase_Batch message = batchOf(batch);
    size_t size = 0;
    // Sizing comes first so the vector is allocated at exactly the encoded length before pb_encode
    // writes into it.
    pb_get_encoded_size(&size, benchbase_Batch_fields, &message);
    std::vector<uint8_t> bytes(size);
    pb_ostream_t stream = pb_ostream_from_buffer(bytes.data(), bytes.size());
    // Every benchmark and main's equality check depend on these bytes, so a failed encode ends the
    // program.
    if (!pb_encode(&stream, benchbase_Batch_fields, &message)) std::abort();
    return bytes;
}

const std::unique_ptr<APMPBMeasurementBatch>& recordBatch() {
    // Function-local statics are built once, on the first call, and the language makes that
    // initialization thread-safe. main calls these before any benchmark runs, so the build cost
    // stays out of the timings.
    static const auto batch = makeRecordBatch();
    return batch;
}

const std::unique_ptr<StaticBatch>& staticBatch() {
    static const auto batch = makeStaticBatch();
    return batch;
}

const std::vector<uint8_t>& encodedBatch() {
    // Calls staticBatch, so the first call here also builds the static structures.
    static const auto bytes = encodeStatic(*staticBatch());
    return bytes;
}

void BM_EncodeRecords(benchmark::State& state) {
    for (auto _ : state) {
        // protoBuffer encodes the whole record tree again on every iteration. Bytes processed use
        // the static encoding's size, which main has checked is equal to this output.
        auto bytes = recordBatch()->protoBuffer();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encodedBatch().size()));
}
BENCHMARK(BM_EncodeRecords)->Unit(benchmark::kMillisecond);

void BM_EncodeStaticBaseline(benchmark::State& state) {
    for (auto _ : state) {
        // Sized, allocated and written, as the record encoder does.
        benchbase_Batch message = batchOf(*staticBatch());
        size_t size = 0;
        pb_get_encoded_size(&size, benchbase_Batch_fields, &message);
        auto* buffer = static_cast<uint8_t*>(std::malloc(size));
        pb_ostream_t stream = pb_ostream_from_buffer(buffer, size);
        benchmark::DoNotOptimize(pb_encode(&stream, benchbase_Batch_fields, &message));
        std::free(buffer);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encodedBatch().size()));
}
BENCHMARK(BM_EncodeStaticBaseline)->Unit(benchmark::kMillisecond);

void BM_DecodeRecords(benchmark::State& state) {
    const auto& bytes = encodedBatch();
    for (auto _ : state) {
        // Each pass parses a fresh record tree from the same bytes. A null result means the parse
        // failed.
        auto batch = APMPBMeasurementBatch::initWithBuffer(bytes);
        if (!batch) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(batch);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeRecords)->Unit(benchmark::kMillisecond);

void BM_DecodeStaticBaseline(benchmark::State& state) {
    const auto& bytes = encodedBatch();
    StaticBatch batch;
    batch.bundles.resize(kBundles);
    for (auto _ : state) {
        // Resetting the counter lets decodeBundle refill slots 0..99. Without it, the second pass
        // would find decoded at 100 and fail at its first bundle.
        batch.decoded = 0;
        benchbase_Batch message = benchbase_Batch_init_zero;
        message.bundles.funcs.decode = decodeBundle;
        message.bundles.arg = &batch;
        pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
        // pb_decode sets each benchbase_Bundle slot to its defaults before filling it, so reused
        // slots carry nothing over from the previous pass.
        if (!pb_decode(&stream, benchbase_Batch_fields, &message)) state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(batch.bundles.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeStaticBaseline)->Unit(benchmark::kMillisecond);

// Prints the usual table, then each codec's time against its baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Only per-iteration runs are kept, keyed by benchmark name. GetAdjustedCPUTime gives
            // CPU time per iteration in the run's unit. All four benchmarks use milliseconds, so
            // the ratios are unitless.
            if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }
    void Finalize() override {
        // The base class finishes its output first, so the ratio lines follow the table.
        ConsoleReporter::Finalize();
        ratio("encode", "BM_EncodeRecords", "BM_EncodeStaticBaseline");
        ratio("decode", "BM_DecodeRecords", "BM_DecodeStaticBaseline");
    }

private:
    void ratio(const char* what, const std::string& records, const std::string& baseline) {
        // A benchmark left out by a filter, or a baseline time of zero, skips the line instead of
        // dividing. For 12 ms of records against 4 ms of baseline it prints 3.00x.
        if (!times_.count(records) || !times_.count(baseline) || times_[baseline] <= 0) return;
        std::printf("%s: records take %.2fx the time of static nanopb structures\n", what,
                    times_[records] / times_[baseline]);
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // The two sides must produce the very same bytes, or the comparison means nothing.
    auto recordBytes = recordBatch()->protoBuffer();
    // A null buffer counts as a mismatch and exits with status 1 before any benchmark runs.
    if (!recordBytes || recordBytes->toVector() != encodedBatch()) {
        std::fprintf(stderr, "the record batch and the static batch encode differently\n");
        return 1;
    }
    std::printf("batch: %d bundles x %d events x %d parameters, %zu bytes\n", kBundles, kEvents, kParams,
                encodedBatch().size());
    // Flags are parsed only after the check and the printout, so those run on every start whatever
    // the flags are.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
