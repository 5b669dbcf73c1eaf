#pragma once

#include <cstdint>
#include <memory>

#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPPropertyMap.h"
#include "analytics/script/APMPRuntimeValue.h"

class APMPObjectManager;

// The instruction count and the nesting depth of one tree of scopes. It lives
// in the outermost scope and is reached from every scope below it without a
// lookup. It is not a script variable, so no program can read, reset or
// shadow it.
struct APMPInstructionCounter {
    std::int64_t count = 0;
    int depth = 0;
    // Bytes allocated by the run so far (see APMPChargeAllocation).
    std::size_t allocatedBytes = 0;
    // The return control value the run's last call gave back, kept for the
    // next return to fill (see APMPControlValue::unwrapReturn).
    Ref<APMPObject> spareReturn;

    // The counter of the statement running on this thread, if any.
    static constinit thread_local APMPInstructionCounter* current;

    // The rules of the limits, for every way of evaluating: the evaluators
    // one evaluation at a time, and the direct paths, which count several
    // at once when none of them could have failed.
    //
    // The one place the count grows: `cost` is what the work charged costs
    // (kAPMPEvaluationCost a literal, the opcode table's cost a statement).
    // It checks nothing; every way of evaluating asks mayEvaluate or fits
    // first, and work that cannot be stopped before it is done (a regular
    // expression's matcher) checks the count after.
    void charge(std::int64_t cost) { count += cost; }
    // Whether one more evaluation may be made: past the instruction limit
    // (error 18) or the run's allocation bound (error 20) answers false with
    // the error set.
    bool mayEvaluate(APMPErrorSlot& error) const {
        if (count >= kAPMPInstructionLimit || allocatedBytes > kAPMPMaxAllocationPerRun) [[unlikely]] {
            APMPSetError(error, count >= kAPMPInstructionLimit ? kAPMPErrorInstructionLimit : kAPMPErrorValueTooLarge);
            return false;
        }
        return true;
    }
    // Charges one evaluation of cost `cost`, when mayEvaluate allows it.
    bool chargeOne(APMPErrorSlot& error, std::int64_t cost) {
        if (!mayEvaluate(error)) [[unlikely]] return false;
        charge(cost);
        return true;
    }
    // Whether a statement may run one level deeper than now; error 19
    // otherwise.
    bool mayNest(APMPErrorSlot& error) const {
        if (depth >= kAPMPMaxEvaluationDepth) [[unlikely]] {
            APMPSetError(error, kAPMPErrorNestingTooDeep);
            return false;
        }
        return true;
    }
    // Whether evaluations costing `cost` in all, the deepest of them
    // `levels` below the current level, could be charged one at a time
    // without any failing: all fit under the instruction limit, the
    // allocation bound is not passed (they allocate nothing) and the nesting
    // fits. A caller that may still give the evaluations to the
    // one-at-a-time way charges them itself once it makes them.
    bool fits(const APMPErrorSlot& error, std::int64_t cost, int levels) const {
        return !error && count + cost <= kAPMPInstructionLimit && allocatedBytes <= kAPMPMaxAllocationPerRun &&
               depth + levels <= kAPMPMaxEvaluationDepth;
    }
    // Charges `cost` at once when fits allows it; otherwise charges nothing
    // and answers false, and the caller goes one evaluation at a time.
    bool chargeAtOnce(const APMPErrorSlot& error, std::int64_t cost, int levels) {
        if (!fits(error, cost, levels)) [[unlikely]] return false;
        charge(cost);
        return true;
    }
};

// Charges an allocation of script data to the run in progress on this thread.
// Going over the run's allocation bound fails the next evaluation with error
// 20, as going over the instruction limit fails it with error 18.
inline void APMPChargeAllocation(std::size_t bytes) {
    if (APMPInstructionCounter* counter = APMPInstructionCounter::current) counter->allocatedBytes += bytes;
}

// Where a variable was last found: `hops` levels up from the scope the
// lookup started in, at entry `index` of the declaring scope, which had the
// layout `ownerLayout` (see APMPScope::layout) and the shape `ownerShape`. A later lookup from any
// scope finds the name there again without searching when the `hops` scopes
// below it still lack the name (checked by hash, which the small scopes of
// calls and loops answer in a few compares) and the declaring scope is the
// same one with the same shape, or has the name at the same entry. So the
// calls of one function, each in a scope of its own, and a recursion many
// scopes deep share one remembered place per variable.
struct APMPVariableCache {
    static constexpr std::uint32_t kMaxHops = 8;
    std::uint64_t ownerLayout = 0;  // 0: nothing remembered
    std::uint32_t ownerShape = 0;
    std::uint32_t hops = 0;
    std::uint32_t index = 0;
};

// A level of variables. Lookups walk up to the parents; declarations stay in
// this scope.
class APMPScope final : public APMPObject {
public:
    explicit APMPScope(Ref<APMPScope> parentScope = nullptr);
    ~APMPScope() override;

    // Every call and every loop iteration makes a scope; their memory is
    // recycled.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

    Ref<APMPScope> createChildScope();
    APMPScope* parentScope() const { return _parentScope.get(); }

    bool hasName(const APMPName& name) const;
    APMPValueRef valueForName(const APMPName& name) const;
    // The value, or null when no scope of the chain declares the name.
    APMPRuntimeValue* lookup(const APMPName& name) const;
    void addValue(APMPValueRef value, const APMPName& name);
    void addImmutableValue(APMPValueRef value, const APMPName& name);
    // Updates the name where the chain declares it, else declares it here.
    void setValue(APMPValueRef value, const APMPName& name);
    // setValue for a name the chain must declare already; answers false,
    // changing nothing, when none does.
    bool assignExisting(APMPValueRef value, const APMPName& name);
    // assignExisting with a number value of `number`.
    bool assignNumberToExisting(double number, const APMPName& name);
    // lookup, assignExisting and assignNumberToExisting through a cache that
    // the caller keeps for one place in a program.
    APMPRuntimeValue* lookup(const APMPName& name, APMPVariableCache& cache) {
        if (ownVariableRemembered(cache)) return _contents.valueAt(cache.index);
        // A name of the enclosing scope (a function calling itself or
        // another one defined beside it): this scope still lacks it.
        if (cache.hops == 1 && _parentScope && _parentScope->holdsRememberedPlace(cache) &&
            !_contents.hasName(name)) {
            return _parentScope->_contents.valueAt(cache.index);
        }
        return lookupRemembering(name, cache);
    }
    bool assignExisting(APMPValueRef value, const APMPName& name, APMPVariableCache& cache);
    // The value the cache remembers in this very scope, or null when it
    // remembers nothing valid here (then lookup with the name finds it).
    APMPRuntimeValue* rememberedValue(const APMPVariableCache& cache) const {
        return ownVariableRemembered(cache) ? _contents.valueAt(cache.index) : nullptr;
    }
    // The first half of assignNumberToExisting: stores the number when the
    // cache remembers the variable in this very scope, else answers false
    // having done nothing. It needs no name, so a caller makes one only when
    // this fails.
    bool assignNumberIfRemembered(double number, const APMPVariableCache& cache) {
        if (!ownVariableRemembered(cache) || _contents.isImmutable()) return false;
        _contents.setNumberAt(cache.index, number);
        return true;
    }
    // assignNumberIfRemembered when the number can also be stored in the
    // value the variable holds (see APMPPropertyMap::setNumberInPlaceAt).
    bool assignNumberInPlaceIfRemembered(double number, const APMPVariableCache& cache) {
        return ownVariableRemembered(cache) && _contents.setNumberInPlaceAt(cache.index, number);
    }
    bool assignNumberToExisting(double number, const APMPName& name, APMPVariableCache& cache) {
        if (ownVariableRemembered(cache) && !_contents.isImmutable()) {
            _contents.setNumberAt(cache.index, number);
            return true;
        }
        return assignNumberRemembering(number, name, cache);
    }
    // Unique for the life of the process; never reused.
    std::uint64_t serial() const { return serial_; }
    // A new serial for the layouts that scopes share (see adoptLayout).
    static std::uint64_t newSerial();
    // What a remembered place is checked against, with the shape: the serial
    // of this scope, or the layout it adopted while it still has the names
    // it had then. Two scopes with the same layout have the same names at
    // the same entries.
    std::uint64_t layout() const { return _contents.shape() == adoptedShape_ ? adoptedLayout_ : serial_; }
    // Marks the names this scope holds now as the layout `layout`, which
    // every scope that adopts it holds too: a function's call scopes with
    // their parameters bound, so that a place remembered in one call (or one
    // level of a recursion) holds in the next. Declaring or removing a name
    // gives the scope back its own layout.
    void adoptLayout(std::uint64_t layout) {
        adoptedLayout_ = layout;
        adoptedShape_ = _contents.shape();
    }
    // Readies a scope that nothing else references to serve again as a fresh
    // child of the same parent (the next call of a function). When it holds
    // exactly `names` variables, none of them constant, it keeps them
    // (kNamesKept), their values dropped but for numbers only it holds, which
    // the next call overwrites in place: declaring the same names in the same
    // order again gives the same table. Otherwise it is emptied (kEmptied).
    // kNotReusable when something else holds it.
    enum class Reuse : std::uint8_t { kNotReusable, kEmptied, kNamesKept };
    Reuse prepareForReuse(std::size_t names) {
        if (!isUniquelyReferenced() || _contents.isImmutable() || _objectManager || ownCounter_) {
            return Reuse::kNotReusable;
        }
        // The same names at the same places: lookups remembered in this
        // scope stay right.
        if (_contents.count() == names && _contents.resetValues()) return Reuse::kNamesKept;
        emptyForReuse();
        return Reuse::kEmptied;
    }
    // Stores into the variable at a known place (see APMPPropertyMap).
    void setValueAt(std::size_t index, APMPValueRef value) { _contents.setValueAt(index, std::move(value)); }
    void setNumberAt(std::size_t index, double number) { _contents.setNumberAt(index, number); }
    // Room for this many variables, declared next (a call's parameters).
    void reserveVariables(std::size_t count) { _contents.reserve(count); }
    void makeImmutable() { _contents.makeImmutable(); }
    // Drops every variable, whatever its state; the runtime does this when it
    // goes, to break the cycles between its scopes and the functions in them.
    void removeAllValues() { _contents.clear(); }
    const APMPPropertyMap& contents() const { return _contents; }

    APMPObjectManager* objectManager() const;
    void setObjectManager(std::shared_ptr<APMPObjectManager> objectManager);

    APMPInstructionCounter& counter() const { return *counter_; }

    void mark(APMPMarkStack& stack) override;

private:
    // The nearest scope that declares the name, or null; `blocked` tells
    // whether a frozen scope on the way up stops writes to it.
    APMPScope* declaringScope(const APMPName& name, bool& blocked);
    APMPScope* declaringScope(const APMPName& name, APMPVariableCache& cache, std::size_t& index, bool& blocked);
    // The common case, checked inline: the name was found last time in this
    // very scope, which has not changed shape since.
    bool ownVariableRemembered(const APMPVariableCache& cache) const {
        return cache.hops == 0 && holdsRememberedPlace(cache);
    }
    // Whether this scope is the declaring scope the cache remembers, or one
    // of the same layout and shape (the scopes below it are the caller's to
    // check).
    bool holdsRememberedPlace(const APMPVariableCache& cache) const {
        return cache.ownerLayout == layout() && _contents.shape() == cache.ownerShape;
    }
    // prepareForReuse's kEmptied case.
    void emptyForReuse();
    // The search that fills the cache, from this scope up.
    APMPScope* searchRemembering(const APMPName& name, APMPVariableCache& cache, std::size_t& index, bool& blocked);
    APMPRuntimeValue* lookupRemembering(const APMPName& name, APMPVariableCache& cache);
    bool assignNumberRemembering(double number, const APMPName& name, APMPVariableCache& cache);

    Ref<APMPScope> _parentScope;
    APMPPropertyMap _contents;
    std::shared_ptr<APMPObjectManager> _objectManager;
    std::unique_ptr<APMPInstructionCounter> ownCounter_;
    APMPInstructionCounter* counter_;
    std::uint64_t markEpoch_ = 0;
    std::uint64_t serial_;
    std::uint64_t adoptedLayout_ = 0;
    // Never a shape a map has: no layout adopted.
    std::uint32_t adoptedShape_ = UINT32_MAX;
};
