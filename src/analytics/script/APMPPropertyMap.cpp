/*
 * Stores each property as an Entry in a vector kept in first-store order. Entries are found by
 * linear scan while the map is small, and through an open-addressed index of entry positions once
 * it holds more than kLinearScanLimit entries. store and removeValueForName add and erase entries,
 * and each bumps shape_ so that remembered positions go stale. Overwriting a value leaves shape_
 * alone. Removal and clearing take entries out of the table before their values are released.
 */
#include "analytics/script/APMPPropertyMap.h"

#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPUndefinedValue.h"

Ref<APMPRuntimeValue> APMPPropertyMap::valueForName(const APMPName& name) const {
    APMPRuntimeValue* value = lookup(name);
    // Every absent name gets the shared undefined instance, so a miss allocates nothing.
    return value ? Ref<APMPRuntimeValue>(value) : APMPUndefinedValue::sharedInstance();
}

APMPRuntimeValue* APMPPropertyMap::lookup(const APMPName& name) const {
    const std::int64_t at = find(name);
    return at >= 0 ? entries_[static_cast<std::size_t>(at)].value.get() : nullptr;
}

std::int64_t APMPPropertyMap::findIndexed(const APMPName& name) const {
    const std::size_t mask = index_.size() - 1;
    // Probing wraps with the mask, so index_ has a power-of-two size. store and rebuildIndex keep
    // at most half its slots filled, so a miss always reaches an empty slot (-1) and ends.
    for (std::size_t slot = name.hash & mask;; slot = (slot + 1) & mask) {
        const std::int32_t at = index_[slot];
        if (at < 0) return -1;
        const Entry& entry = entries_[static_cast<std::size_t>(at)];
        if (entry.matches(name)) return at;
    }
}

void APMPPropertyMap::store(Ref<APMPRuntimeValue> value, const APMPName& name, bool immutable) {
    const std::int64_t at = find(name);
    if (!canWrite(at)) return;
    if (at >= 0) {
        Entry& entry = entries_[static_cast<std::size_t>(at)];
        entry.value = std::move(value);
        entry.immutable = immutable;
        // An existing entry keeps its place, so shape_ is unchanged. Only its value and flag
        // change, and it learns the name's atom if it had none.
        if (!entry.atom) entry.atom = name.atom;
        return;
    }
    // Each new name is charged for the entry plus its UTF-16 text.
    APMPChargeAllocation(sizeof(Entry) + name.text.size() * sizeof(char16_t));
    entries_.push_back(Entry{std::u16string(name.text), name.hash, name.atom, std::move(value), immutable});
    ++shape_;
    // Example: adding the ninth entry with no index gives 9 > 8 and 18 > 0, so an index of 64
    // slots is built (16 doubled until it reaches at least 36). Later stores probe straight in
    // until the 33rd entry, where 66 > 64 forces a rebuild to 256 slots.
    if (entries_.size() > kLinearScanLimit && entries_.size() * 2 > index_.size()) {
        rebuildIndex();
    } else if (!index_.empty()) {
        // Uses the same probe as findIndexed; the new entry's position is the last one.
        const std::size_t mask = index_.size() - 1;
        std::size_t slot = name.hash & mask;
        while (index_[slot] >= 0) slot = (slot + 1) & mask;
        index_[slot] = static_cast<std::int32_t>(entries_.size() - 1);
    }
}

void APMPPropertyMap::rebuildIndex() {
    index_.clear();
    // Once the map is down to kLinearScanLimit or fewer entries, index_ stays empty and find goes
    // back to scanning.
    if (entries_.size() <= kLinearScanLimit) return;
    std::size_t size = 16;
    while (size < entries_.size() * 4) size *= 2;
    index_.assign(size, -1);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t slot = entries_[i].hash & mask;
        while (index_[slot] >= 0) slot = (slot + 1) & mask;
        index_[slot] = static_cast<std::int32_t>(i);
    }
}

void APMPPropertyMap::setValue(Ref<APMPRuntimeValue> value, const APMPName& name) { store(std::move(value), name, false); }

void APMPPropertyMap::setNumber(double number, const APMPName& name) {
    const std::int64_t at = find(name);
    if (at >= 0) {
        setNumberAt(static_cast<std::size_t>(at), number);
        return;
    }
    store(APMPNumber(number), name, false);
}

// Checks no immutability; setNumberAt calls it only after its own checks.
void APMPPropertyMap::replaceWithNumber(std::size_t index, double number) {
    entries_[index].value = APMPNumber(number);
}

void APMPPropertyMap::setImmutableValue(Ref<APMPRuntimeValue> value, const APMPName& name) {
    store(std::move(value), name, true);
}

void APMPPropertyMap::removeValueForName(const APMPName& name) {
    const std::int64_t at = find(name);
    if (at < 0 || !canWrite(at)) return;
    // Moved out first: freeing the value may run destructors that must not
    // see the table half edited.
    Ref<APMPRuntimeValue> removed = std::move(entries_[static_cast<std::size_t>(at)].value);
    // Erasing shifts every later entry down by one. That invalidates the positions stored in the
    // index and any remembered by callers, hence the shape change and the full rebuild.
    entries_.erase(entries_.begin() + at);
    ++shape_;
    rebuildIndex();
}

std::vector<std::u16string> APMPPropertyMap::allNames() const {
    std::vector<std::u16string> names;
    names.reserve(entries_.size());
    for (const Entry& entry : entries_) names.push_back(entry.name);
    return names;
}

void APMPPropertyMap::clear() {
    // The swap empties entries_ before any value is released. Destructors then run on `dropped` at
    // return, while the map already reads as empty.
    std::vector<Entry> dropped;
    dropped.swap(entries_);
    index_.clear();
    ++shape_;
}

void APMPPropertyMap::removeAll() {
    index_.clear();
    ++shape_;
    // One entry at a time, each out of the table before its value goes, so
    // that freeing a value never meets the table half edited.
    while (!entries_.empty()) {
        Entry last = std::move(entries_.back());
        entries_.pop_back();
    }
}

void APMPPropertyMap::resetValue(Entry& entry) { entry.value = APMPUndefinedValue::sharedInstance(); }
