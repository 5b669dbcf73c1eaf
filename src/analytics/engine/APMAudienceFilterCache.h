#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class APMEventFilterParts;
class APMStoredFilter;
class NANOMessageBase;

// The stored filters of one evaluation pass (one bundle), read from the
// database and decoded once per event or property name instead of once per
// event: a bundle evaluates hundreds of events against the same filters.
// The entries belong to one audience object and one version of its
// definitions (the generation); another generation empties the cache.
class APMAudienceFilterCache {
public:
    // A stored filter beside its decoded message; no message when the stored
    // bytes are empty or do not decode.
    struct Entry {
        std::shared_ptr<const APMStoredFilter> record;
        std::shared_ptr<const NANOMessageBase> message;
        // An event filter's message as its evaluations read it; null for
        // other filters and without a message.
        std::shared_ptr<APMEventFilterParts> eventParts;
    };
    using Entries = std::vector<Entry>;

    // Drops every entry unless they were made under this generation.
    void useGeneration(std::uint64_t generation);
    // Nothing when the name has not been read in this pass.
    const Entries* eventFilters(const std::string& eventName) const;
    const Entries* propertyFilters(const std::string& propertyName) const;
    const Entries& setEventFilters(const std::string& eventName, Entries entries);
    const Entries& setPropertyFilters(const std::string& propertyName, Entries entries);

private:
    std::uint64_t generation_ = 0;
    std::map<std::string, Entries> eventFilters_;
    std::map<std::string, Entries> propertyFilters_;
};
