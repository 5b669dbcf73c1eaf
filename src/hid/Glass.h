#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Value.h"

// One known model of the glasses, coded with the keys "name", "vid", "pid".
struct Glass {
    std::string name;
    std::int64_t vid = 0;
    std::int64_t pid = 0;

    bool operator==(const Glass&) const = default;

    static std::optional<Glass> decode(const rt::Value& value);
    rt::Value encode() const;

    // The known models: the project's resource "glasses.json", a JSON array
    // of records. A missing or malformed file gives no models.
    static std::vector<Glass> knownModels();
    static std::optional<std::vector<Glass>> decodeList(const std::string& json);
};
