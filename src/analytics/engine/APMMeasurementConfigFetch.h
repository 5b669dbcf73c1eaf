#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/APMMeasurementConfigFetcher.h"
#include "analytics/engine/ZEZAzuviza.h"

// The engine's fetch of the remote measurement configuration: a conditional
// GET, the caching headers of the answer, and the installation of a new
// configuration and its audiences in one transaction.
class APMMeasurementConfigFetch final : public APMMeasurementConfigFetcher {
public:
    static constexpr const char* kPlatform = "macos";
    // Larger bodies are refused unread: no configuration comes near it.
    static constexpr std::size_t kMaxConfigurationBytes = 16 * 1024 * 1024;
    static constexpr const char* kIfModifiedSinceHeader = "If-Modified-Since";
    static constexpr const char* kIfNoneMatchHeader = "If-None-Match";
    static constexpr const char* kLastModifiedHeader = "Last-Modified";
    static constexpr const char* kETagHeader = "ETag";

    void fetchRemoteConfig(APMMeasurement& measurement) override;

    static void networkRemoteConfigFetchCompletionHandler(APMMeasurement& measurement,
                                                          const std::optional<ZEZAzuviza::HTTPResponse>& response,
                                                          const std::vector<std::uint8_t>& data,
                                                          const std::optional<APMError>& error);
    // Installs a downloaded body inside one database transaction; NO (and
    // the previous configuration still in use) when any step fails.
    static bool installConfiguration(APMMeasurement& measurement, const std::vector<std::uint8_t>& body);
    // The conditional headers of a fetch from the stored caching values.
    // A value that could end the header line (CR, LF or NUL) is not sent.
    static ZEZAzuviza::Headers conditionalHeaders(const std::optional<std::string>& lastModified,
                                                  const std::optional<std::string>& eTag);
    // A response header by name, in any case.
    static std::optional<std::string> headerValue(const ZEZAzuviza::HTTPResponse& response, const std::string& name);
};
