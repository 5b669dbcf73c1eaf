/*
 * Compresses bytes into a single gzip member in one deflate call, and inflates gzip data back with
 * an optional size limit. Both reject input larger than zlib's 32-bit uInt counters can describe.
 * Failures are reported through an optional error string that includes zlib's own message when it
 * has one. Inflation works in fixed chunks and checks the limit before appending each one. It
 * fails on truncated input and on bytes after the end of the stream.
 */
#include "analytics/foundation/APMGzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// zlib's window bits plus 16: write and read a gzip header and trailer.
constexpr int kGzipWindowBits = MAX_WBITS + 16;
// The 16 KiB scratch chunk for inflation; sixteen chunks, 256 KiB, cap the first reservation.
constexpr std::size_t kChunk = 16 * 1024;

void fail(std::string* error, const char* what, const z_stream& stream) {
    if (error) *error = std::string(what) + (stream.msg ? std::string(": ") + stream.msg : std::string());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> rul_dataByGzippingData(const std::vector<std::uint8_t>& data,
                                                                 std::string* error) {
    // avail_in is a uInt, so larger input could not be handed to zlib in one piece.
    if (data.size() > std::numeric_limits<uInt>::max()) {
        if (error) *error = "Data too large to compress";
        return std::nullopt;
    }
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail(error, "Failed to start compression", stream);
        return std::nullopt;
    }
    // deflateBound leaves room for the whole compressed stream, so a single Z_FINISH call can
    // complete it; Z_STREAM_END is the only success.
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    const std::size_t written = stream.total_out;
    if (rc != Z_STREAM_END) {
        fail(error, "Failed to compress data", stream);
        deflateEnd(&stream);
        return std::nullopt;
    }
    deflateEnd(&stream);
    out.resize(written);
    return out;
}

std::optional<std::vector<std::uint8_t>> rul_dataByInflatingGzippedData(const std::vector<std::uint8_t>& data,
                                                                        std::string* error) {
    // A limit of SIZE_MAX is never reached, so this form inflates without a bound.
    return rul_dataByInflatingGzippedData(data, std::numeric_limits<std::size_t>::max(), error);
}

std::optional<std::vector<std::uint8_t>> rul_dataByInflatingGzippedData(const std::vector<std::uint8_t>& data,
                                                                        std::size_t maxInflatedSize,
                                                                        std::string* error) {
    if (data.empty()) {
        if (error) *error = "Cannot inflate empty data";
        return std::nullopt;
    }
    if (data.size() > std::numeric_limits<uInt>::max()) {
        if (error) *error = "Data too large to inflate";
        return std::nullopt;
    }
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
        fail(error, "Failed to start inflating", stream);
        return std::nullopt;
    }
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    std::vector<std::uint8_t> out;
    // The trailer's size field (the length modulo 2^32) is a good first
    // guess; it is only a hint, so it is capped.
    if (data.size() >= 18) {
        // The last four bytes hold the inflated length, little-endian. The 18-byte minimum covers
        // the 10-byte header and the 8-byte trailer.
        const std::size_t hint = static_cast<std::size_t>(data[data.size() - 4]) |
                                 static_cast<std::size_t>(data[data.size() - 3]) << 8 |
                                 static_cast<std::size_t>(data[data.size() - 2]) << 16 |
                                 static_cast<std::size_t>(data[data.size() - 1]) << 24;
        out.reserve(std::min({hint, 16 * kChunk, maxInflatedSize}));
    }
    // Inflated into a scratch chunk and appended, so no byte of the output
    // is written twice.
    const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kChunk]);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        stream.next_out = chunk.get();
        stream.avail_out = static_cast<uInt>(kChunk);
        rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = kChunk - stream.avail_out;
        // Written as a subtraction so it cannot overflow, since out.size() never exceeds
        // maxInflatedSize. With a limit of 100 and 90 bytes already out, 11 produced bytes fail.
        if (produced > maxInflatedSize - out.size()) {
            if (error) *error = "Inflated data exceeds the size limit";
            inflateEnd(&stream);
            return std::nullopt;
        }
        out.insert(out.end(), chunk.get(), chunk.get() + produced);
        if (rc == Z_STREAM_END) break;
        // Z_OK with the input used up and room left in the chunk means zlib needs more data than
        // there is. Z_BUF_ERROR is likewise reported as truncation.
        if (rc != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0)) {
            // An error, or input that ended before the stream did.
            fail(error, rc == Z_OK || rc == Z_BUF_ERROR ? "Gzipped data is truncated" : "Failed to inflate data",
                 stream);
            inflateEnd(&stream);
            return std::nullopt;
        }
    }
    // Bytes left after Z_STREAM_END, such as a second concatenated member, are rejected.
    const bool trailing = stream.avail_in != 0;
    inflateEnd(&stream);
    if (trailing) {
        if (error) *error = "Unexpected data after the end of the gzip stream";
        return std::nullopt;
    }
    return out;
}
