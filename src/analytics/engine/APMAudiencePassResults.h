#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class APMFilterResult;

// The filter bits of one audience as an evaluation pass has them: read from
// the stored result the first time the pass meets the audience, changed by
// every evaluation after that.
struct APMAudienceResultBits {
    std::shared_ptr<const APMFilterResult> stored;  // as read; null when there is none
    bool present = false;                           // a result with bytes
    std::vector<std::uint64_t> status;
    std::vector<std::uint64_t> results;
    bool changed = false;  // since it was read or last saved
};

// The audiences' results of a pass that saves them once at its end (a
// bundle) rather than after every event: the rows saved are the ones the
// last evaluation of each audience would have saved.
struct APMAudiencePassResults {
    // The definitions the bits were evaluated under.
    std::uint64_t generation = 0;
    std::map<std::int32_t, APMAudienceResultBits> audiences;
    // The evaluation that changed a result last, named in the report of a
    // failed save.
    std::string name;
    std::int64_t saveCode = 0;
    const char* saveMessage = "";

    bool hasChanges() const {
        for (const auto& [audienceID, bits] : audiences) {
            if (bits.changed) return true;
        }
        return false;
    }
};
