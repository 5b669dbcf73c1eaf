/*
 * Scopes form a chain through their parents; lookups and assignments walk up it, while
 * declarations stay in the scope they are made in. The root scope owns the instruction counter,
 * and every child copies its pointer, so one tree shares one count. Each scope gets a serial from
 * a process-wide counter; the cached paths check the serial or adopted layout, plus the shape,
 * before trusting a remembered entry index. On a mismatch they fall back to a full search that
 * refills the cache. Memory comes from a block recycler because calls and loop iterations create
 * scopes constantly.
 */
#include "analytics/script/APMPScope.h"

#include "analytics/script/APMPUndefinedValue.h"

#include <atomic>

// Null outside a run, in which case APMPChargeAllocation charges nothing.
constinit thread_local APMPInstructionCounter* APMPInstructionCounter::current = nullptr;

namespace {
// Starts at 1 so no serial is 0, the value APMPVariableCache uses for "nothing remembered".
std::atomic<std::uint64_t> nextScopeSerial{1};
}  // namespace

APMPScope::APMPScope(Ref<APMPScope> parentScope)
    : _parentScope(std::move(parentScope)), serial_(newSerial()) {
    if (_parentScope) {
        // The child holds its parent, so the root that owns the counter outlives every scope using
        // the pointer.
        counter_ = _parentScope->counter_;
    } else {
        ownCounter_ = std::make_unique<APMPInstructionCounter>();
        counter_ = ownCounter_.get();
    }
}

APMPScope::~APMPScope() = default;

std::uint64_t APMPScope::newSerial() { return nextScopeSerial.fetch_add(1, std::memory_order_relaxed); }

void APMPScope::emptyForReuse() {
    _contents.removeAll();
    // A new identity: lookups remembered in the old one do not carry over.
    serial_ = newSerial();
    // Resetting the adopted shape makes layout() answer with the new serial.
    adoptedShape_ = UINT32_MAX;
}

namespace {
using ScopeRecycler = APMPBlockRecycler<sizeof(APMPScope), 256>;
}  // namespace

void* APMPScope::operator new(std::size_t size) { return ScopeRecycler::allocate(size); }

void APMPScope::operator delete(void* block, std::size_t size) { ScopeRecycler::deallocate(block, size); }

// The child keeps this scope alive through its parent reference.
Ref<APMPScope> APMPScope::createChildScope() { return makeRef<APMPScope>(Ref<APMPScope>(this)); }

bool APMPScope::hasName(const APMPName& name) const {
    // Searched nearest first, so an inner declaration hides an outer one of the same name.
    for (const APMPScope* scope = this; scope; scope = scope->_parentScope.get()) {
        if (scope->_contents.hasName(name)) return true;
    }
    return false;
}

APMPRuntimeValue* APMPScope::lookup(const APMPName& name) const {
    for (const APMPScope* scope = this; scope; scope = scope->_parentScope.get()) {
        if (APMPRuntimeValue* value = scope->_contents.lookup(name)) return value;
    }
    return nullptr;
}

APMPValueRef APMPScope::valueForName(const APMPName& name) const {
    APMPRuntimeValue* value = lookup(name);
    return value ? APMPValueRef(value) : APMPUndefined();
}

void APMPScope::addValue(APMPValueRef value, const APMPName& name) {
    // A frozen scope drops new declarations without an error.
    if (_contents.isImmutable()) return;
    _contents.setValue(std::move(value), name);
}

void APMPScope::addImmutableValue(APMPValueRef value, const APMPName& name) {
    if (_contents.isImmutable()) return;
    _contents.setImmutableValue(std::move(value), name);
}

void APMPScope::setValue(APMPValueRef value, const APMPName& name) {
    // When some scope declares the name but a frozen scope blocks the write, assignExisting still
    // answers true, so nothing is declared here either.
    if (!assignExisting(value, name) && !_contents.isImmutable()) _contents.setValue(std::move(value), name);
}

// The write goes to the nearest scope that declares the name, passing through
// every scope on the way, any of which, when frozen, stops it.
APMPScope* APMPScope::declaringScope(const APMPName& name, bool& blocked) {
    // Example: child A, frozen B, then C declaring x: blocked turns true at B and C is returned,
    // so the write is dropped.
    blocked = false;
    for (APMPScope* scope = this; scope; scope = scope->_parentScope.get()) {
        if (scope->_contents.hasName(name)) {
            blocked = blocked || scope->_contents.isImmutable();
            return scope;
        }
        blocked = blocked || scope->_contents.isImmutable();
    }
    return nullptr;
}

bool APMPScope::assignExisting(APMPValueRef value, const APMPName& name) {
    bool blocked = false;
    APMPScope* owner = declaringScope(name, blocked);
    if (!owner) return false;
    // A blocked write still answers true so the caller does not declare a shadowing copy.
    if (!blocked) owner->_contents.setValue(std::move(value), name);
    return true;
}

bool APMPScope::assignNumberToExisting(double number, const APMPName& name) {
    bool blocked = false;
    APMPScope* owner = declaringScope(name, blocked);
    if (!owner) return false;
    if (!blocked) owner->_contents.setNumber(number, name);
    return true;
}

APMPScope* APMPScope::declaringScope(const APMPName& name, APMPVariableCache& cache, std::size_t& index, bool& blocked) {
    // ownerLayout 0 means nothing is remembered, so the search runs directly.
    if (cache.ownerLayout != 0) {
        blocked = false;
        APMPScope* scope = this;
        std::uint32_t hop = 0;
        // The scopes below the declaring one must still lack the name: one
        // that gained it since would hide the remembered place.
        for (; hop < cache.hops && scope && !scope->_contents.hasName(name); ++hop) {
            blocked = blocked || scope->_contents.isImmutable();
            scope = scope->_parentScope.get();
        }
        // The loop stopping early (hop below hops) means a nearer scope has the name now, and the
        // full search must decide.
        if (hop == cache.hops && scope) {
            const APMPPropertyMap& contents = scope->_contents;
            const std::uint64_t layout = scope->layout();
            // The same layout and shape prove the entry; otherwise entryNamed checks that this
            // scope has the name at the remembered index.
            const bool same = layout == cache.ownerLayout && contents.shape() == cache.ownerShape;
            // Another scope of the same layout (the next call of the same
            // function, or a deeper one): the name at the same entry.
            if (same || contents.entryNamed(cache.index, name)) {
                // Storing this scope's layout and shape lets the next lookup pass the quick
                // equality test.
                cache.ownerLayout = layout;
                cache.ownerShape = contents.shape();
                blocked = blocked || contents.isImmutable();
                index = cache.index;
                return scope;
            }
        }
    }
    return searchRemembering(name, cache, index, blocked);
}

APMPScope* APMPScope::searchRemembering(const APMPName& name, APMPVariableCache& cache, std::size_t& index,
                                        bool& blocked) {
    blocked = false;
    // Cleared first, so a failed search or a match too far up leaves nothing remembered.
    cache.ownerLayout = 0;
    std::uint32_t hop = 0;
    for (APMPScope* scope = this; scope; scope = scope->_parentScope.get(), ++hop) {
        blocked = blocked || scope->_contents.isImmutable();
        const std::int64_t at = scope->_contents.indexOf(name);
        if (at >= 0) {
            index = static_cast<std::size_t>(at);
            // Only matches within kMaxHops levels are remembered; a name found 10 scopes up is
            // returned but stays uncached.
            if (hop <= APMPVariableCache::kMaxHops) {
                cache.ownerLayout = scope->layout();
                cache.ownerShape = scope->_contents.shape();
                cache.hops = hop;
                cache.index = static_cast<std::uint32_t>(at);
            }
            return scope;
        }
    }
    return nullptr;
}

APMPRuntimeValue* APMPScope::lookupRemembering(const APMPName& name, APMPVariableCache& cache) {
    std::size_t index = 0;
    bool blocked = false;
    APMPScope* owner = declaringScope(name, cache, index, blocked);
    // Null when no scope in the chain declares the name.
    return owner ? owner->_contents.valueAt(index) : nullptr;
}

bool APMPScope::assignExisting(APMPValueRef value, const APMPName& name, APMPVariableCache& cache) {
    std::size_t index = 0;
    bool blocked = false;
    APMPScope* owner = declaringScope(name, cache, index, blocked);
    if (!owner) return false;
    // The remembered index lets the write skip the name search.
    if (!blocked) owner->_contents.setValueAt(index, std::move(value));
    return true;
}

bool APMPScope::assignNumberRemembering(double number, const APMPName& name, APMPVariableCache& cache) {
    std::size_t index = 0;
    bool blocked = false;
    APMPScope* owner = declaringScope(name, cache, index, blocked);
    if (!owner) return false;
    if (!blocked) owner->_contents.setNumberAt(index, number);
    return true;
}

APMPObjectManager* APMPScope::objectManager() const {
    for (const APMPScope* scope = this; scope; scope = scope->_parentScope.get()) {
        // The nearest scope with a manager wins.
        if (scope->_objectManager) return scope->_objectManager.get();
    }
    return nullptr;
}

void APMPScope::setObjectManager(std::shared_ptr<APMPObjectManager> objectManager) {
    _objectManager = std::move(objectManager);
}

// A scope keeps its parents' variables reachable too: a function marks only
// the scope it was defined in, and a value that only an enclosing call's scope
// still holds must survive a collection while that function lives.
void APMPScope::mark(APMPMarkStack& stack) {
    // The epoch stops a second visit within one marking pass, which also ends cycles through
    // parents and functions.
    if (markEpoch_ == stack.epoch) return;
    markEpoch_ = stack.epoch;
    _contents.forEachValue([&](APMPRuntimeValue* value) { stack.push(value); });
    stack.push(_parentScope.get());
}
