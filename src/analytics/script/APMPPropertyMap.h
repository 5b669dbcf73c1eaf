#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analytics/script/APMPName.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPObject.h"

class APMPRuntimeValue;

// The name-to-value table inside arrays, maps, function objects and scopes.
// Names keep the order in which they were first stored. Writes to a name made
// immutable, or to a frozen map, are ignored without a report.
class APMPPropertyMap {
public:
    APMPPropertyMap() = default;
    APMPPropertyMap(const APMPPropertyMap&) = delete;
    APMPPropertyMap& operator=(const APMPPropertyMap&) = delete;

    bool hasName(const APMPName& name) const { return find(name) >= 0; }
    // The entry, or the undefined value when absent.
    Ref<APMPRuntimeValue> valueForName(const APMPName& name) const;
    // The entry, or null when absent.
    APMPRuntimeValue* lookup(const APMPName& name) const;
    void setValue(Ref<APMPRuntimeValue> value, const APMPName& name);
    void setImmutableValue(Ref<APMPRuntimeValue> value, const APMPName& name);
    // setValue with a number value of `number`. A number value that only this
    // map references is changed in place instead of replaced.
    void setNumber(double number, const APMPName& name);
    void reserve(std::size_t count) { entries_.reserve(count); }
    void removeValueForName(const APMPName& name);
    void makeImmutable() { immutable_ = true; }
    bool isImmutable() const { return immutable_; }
    std::vector<std::u16string> allNames() const;

    std::size_t count() const { return entries_.size(); }
    // Drops every entry (the collector's sweep); the frozen state stays.
    void clear();
    // clear, keeping the memory for the entries to come.
    void removeAll();
    // Sets every entry to undefined, keeping names, places and shape, except
    // those holding a number value that only this map references (kept to be
    // overwritten in place); answers false when an entry is immutable, having
    // reset the entries before it. Inline: a call's scope is reset this way
    // at every return, and its entries mostly hold such numbers already.
    bool resetValues() {
        for (Entry& entry : entries_) {
            if (entry.immutable) return false;
            APMPRuntimeValue* value = entry.value.get();
            if (value->kind() != APMPValueKind::Number || !value->isUniquelyReferenced()) resetValue(entry);
        }
        return true;
    }

    // Entry positions, for lookups that remember where a name was found.
    // They stay valid for as long as shape() does not change: it changes
    // whenever a name is added or removed.
    std::int64_t indexOf(const APMPName& name) const { return find(name); }
    std::uint32_t shape() const { return shape_; }
    bool entryNamed(std::size_t index, const APMPName& name) const {
        return index < entries_.size() && entries_[index].matches(name);
    }
    // lookup and setNumber for one place in a program, which keeps in `hint`
    // the entry its name was found at last: when the entry there still has
    // the name's atom, nothing is searched.
    APMPRuntimeValue* lookup(const APMPName& name, std::uint32_t& hint) const {
        const std::int64_t at = findFrom(name, hint);
        return at >= 0 ? entries_[static_cast<std::size_t>(at)].value.get() : nullptr;
    }
    void setNumber(double number, const APMPName& name, std::uint32_t& hint) {
        const std::int64_t at = findFrom(name, hint);
        if (at >= 0) {
            setNumberAt(static_cast<std::size_t>(at), number);
        } else {
            setNumber(number, name);
        }
    }
    APMPRuntimeValue* valueAt(std::size_t index) const { return entries_[index].value.get(); }
    // setValue and setNumber for the entry at a known position.
    // Inline: binding a call's parameters is this, once per parameter.
    void setValueAt(std::size_t index, Ref<APMPRuntimeValue> value) {
        if (!canWrite(static_cast<std::int64_t>(index))) return;
        entries_[index].value = std::move(value);
    }
    // setNumberAt when it needs no new value: the entry is writable and holds
    // a number only this map references. False, changing nothing, otherwise.
    bool setNumberInPlaceAt(std::size_t index, double number) {
        if (immutable_ || entries_[index].immutable) return false;
        return replaceNumberInPlace(entries_[index].value.get(), number);
    }
    void setNumberAt(std::size_t index, double number) {
        if (immutable_ || entries_[index].immutable) return;
        if (!replaceNumberInPlace(entries_[index].value.get(), number)) replaceWithNumber(index, number);
    }

    template <class Visit>
    void forEachValue(Visit&& visit) const {
        for (const Entry& entry : entries_) visit(entry.value.get());
    }
    template <class Visit>
    void forEach(Visit&& visit) const {
        for (const Entry& entry : entries_) visit(entry.name, entry.value);
    }

private:
    struct Entry {
        std::u16string name;
        std::size_t hash;
        // The name's atom once it was stored or found by a name that had
        // one; only ever set to the atom of the entry's own text.
        mutable const APMPAtom* atom;
        Ref<APMPRuntimeValue> value;
        bool immutable;

        bool matches(const APMPName& other) const { return other.sameAs(name, hash, atom); }
    };
    // Below this many entries a linear scan beats hashing into a table.
    static constexpr std::size_t kLinearScanLimit = 8;

    // Small tables (a call's or a loop's scope, most maps) are scanned
    // inline; larger ones go through the index.
    std::int64_t find(const APMPName& name) const {
        if (!index_.empty()) return findIndexed(name);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].matches(name)) return static_cast<std::int64_t>(i);
        }
        return -1;
    }
    std::int64_t findIndexed(const APMPName& name) const;
    std::int64_t findFrom(const APMPName& name, std::uint32_t& hint) const {
        if (name.atom && hint < entries_.size() && entries_[hint].atom == name.atom) return hint;
        const std::int64_t at = find(name);
        if (at >= 0) {
            hint = static_cast<std::uint32_t>(at);
            if (!entries_[hint].atom) entries_[hint].atom = name.atom;
        }
        return at;
    }
    // Changes a number value that only this map references; answers false
    // for any other value.
    static bool replaceNumberInPlace(APMPRuntimeValue* value, double number);
    void replaceWithNumber(std::size_t index, double number);
    bool canWrite(std::int64_t index) const {
        if (immutable_) return false;
        return index < 0 || !entries_[static_cast<std::size_t>(index)].immutable;
    }
    void store(Ref<APMPRuntimeValue> value, const APMPName& name, bool immutable);
    // The entry set to undefined.
    static void resetValue(Entry& entry);
    void rebuildIndex();

    std::vector<Entry> entries_;
    std::vector<std::int32_t> index_;  // open addressing into entries_, -1 empty
    bool immutable_ = false;
    std::uint32_t shape_ = 0;
};

inline bool APMPPropertyMap::replaceNumberInPlace(APMPRuntimeValue* value, double number) {
    if (value->kind() != APMPValueKind::Number || !value->isUniquelyReferenced()) return false;
    static_cast<APMPNumberValue*>(value)->replaceValue(number);
    return true;
}
