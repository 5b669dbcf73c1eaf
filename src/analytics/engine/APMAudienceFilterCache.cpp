/*
 * Caches decoded audience filters by name, with one map for event names and one for user property
 * names, both tied to a generation number. Callers switch generations with useGeneration, look a
 * name up, and store entries for names not found.
 */
#include "analytics/engine/APMAudienceFilterCache.h"

#include "analytics/proto/NANOMessageBase.h"
#include "analytics/storage/APMAudienceFilter.h"

namespace {

// Answers null for an unknown name; otherwise the pointer refers into the map and stays valid
// until that map is cleared.
const APMAudienceFilterCache::Entries* find(const std::map<std::string, APMAudienceFilterCache::Entries>& table,
                                            const std::string& name) {
    auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace

void APMAudienceFilterCache::useGeneration(std::uint64_t generation) {
    // A repeated generation keeps the cached entries; a new one empties both maps, so entries
    // cached under an older generation are never returned.
    if (generation == generation_) return;
    generation_ = generation;
    eventFilters_.clear();
    propertyFilters_.clear();
}

const APMAudienceFilterCache::Entries* APMAudienceFilterCache::eventFilters(const std::string& eventName) const {
    return find(eventFilters_, eventName);
}

const APMAudienceFilterCache::Entries* APMAudienceFilterCache::propertyFilters(const std::string& propertyName) const {
    return find(propertyFilters_, propertyName);
}

const APMAudienceFilterCache::Entries& APMAudienceFilterCache::setEventFilters(const std::string& eventName,
                                                                               Entries entries) {
    // Inserts or overwrites the name's entries and returns the stored copy.
    return eventFilters_[eventName] = std::move(entries);
}

const APMAudienceFilterCache::Entries& APMAudienceFilterCache::setPropertyFilters(const std::string& propertyName,
                                                                                  Entries entries) {
    return propertyFilters_[propertyName] = std::move(entries);
}
