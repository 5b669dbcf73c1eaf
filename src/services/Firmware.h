#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Value.h"

// One firmware release as the firmware list names it. Every key is
// required; the JSON key of each field is its name.
struct Firmware {
    std::string checksum;  // MD5 of the firmware image, hex
    std::string pkgName;
    std::string url;     // the firmware image
    std::string osdUrl;  // the OSD data; empty when the release has none
    std::string verCode;
    std::string verName;
    std::string subVerCode;
    std::string release_note;
    std::string updateTime;
    std::int64_t isLatest = 0;  // 1 or more marks the latest release
    std::int64_t isHistoryVer = 0;
    std::string displayVersion;

    // None, with the reason in *error, when a key is missing or mistyped.
    static std::optional<Firmware> decode(const rt::Value& value, std::string* error = nullptr);
    rt::Value encode() const;

    bool operator==(const Firmware&) const = default;

    using DownloadCompletion = std::function<void(std::vector<std::uint8_t>)>;

    // An image whose transfer to the glasses sets no bound of its own.
    static constexpr std::uint64_t kDefaultMaxImageBytes = 64ull * 1024 * 1024;

    // Download the firmware image at `url` or the OSD data at `osdUrl`, over
    // https only (see ServiceConfiguration for the tests' loopback server).
    // The completion runs at most once, on the main queue, and only with
    // verified bytes: a 2xx answer with a body of at most maxBytes, and for
    // the image an MD5 equal to `checksum`. Every other outcome, a plain
    // http address included, is logged and ends without a call; an address
    // that is no URL ends without anything.
    void downloadFirmware(DownloadCompletion completion, std::uint64_t maxBytes = kDefaultMaxImageBytes) const;
    void downloadOSD(DownloadCompletion completion, std::uint64_t maxBytes = kDefaultMaxImageBytes) const;
};
