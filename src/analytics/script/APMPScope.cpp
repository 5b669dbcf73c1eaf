#include "analytics/script/APMPScope.h"

#include "analytics/script/APMPUndefinedValue.h"

constinit thread_local APMPInstructionCounter* APMPInstructionCounter::current = nullptr;

APMPScope::APMPScope(Ref<APMPScope> parentScope) : _parentScope(std::move(parentScope)) {
    if (_parentScope) {
        counter_ = _parentScope->counter_;
    } else {
        ownCounter_ = std::make_unique<APMPInstructionCounter>();
        counter_ = ownCounter_.get();
    }
}

APMPScope::~APMPScope() = default;

namespace {
using ScopeRecycler = APMPBlockRecycler<sizeof(APMPScope), 256>;
}  // namespace

void* APMPScope::operator new(std::size_t size) { return ScopeRecycler::allocate(size); }

void APMPScope::operator delete(void* block, std::size_t size) { ScopeRecycler::deallocate(block, size); }

Ref<APMPScope> APMPScope::createChildScope() { return makeRef<APMPScope>(Ref<APMPScope>(this)); }

bool APMPScope::hasName(APMPName name) const {
    for (const APMPScope* scope = this; scope; scope = scope->_parentScope.get()) {
        if (scope->_contents.hasName(name)) return true;
    }
    return false;
}

APMPRuntimeValue* APMPScope::lookup(APMPName name) const {
    for (const APMPScope* scope = this; scope; scope = scope->_parentScope.get()) {
        if (APMPRuntimeValue* value = scope->_contents.lookup(name)) return value;
    }
    return nullptr;
}

APMPValueRef APMPScope::valueForName(APMPName name) const {
    APMPRuntimeValue* value = lookup(name);
    return value ? APMPValueRef(value) : APMPUndefined();
}

void APMPScope::addValue(APMPValueRef value, APMPName name) {
    if (_contents.isImmutable()) return;
    _contents.setValue(std::move(value), name);
}

void APMPScope::addImmutableValue(APMPValueRef value, APMPName name) {
    if (_contents.isImmutable()) return;
    _contents.setImmutableValue(std::move(value), name);
}

void APMPScope::setValue(APMPValueRef value, APMPName name) {
    if (!assignExisting(value, name) && !_contents.isImmutable()) _contents.setValue(std::move(value), name);
}

// The write goes to the nearest scope that declares the name, passing through
// every scope on the way, any of which, when frozen, stops it.
APMPScope* APMPScope::declaringScope(APMPName name, bool& blocked) {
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

bool APMPScope::assignExisting(APMPValueRef value, APMPName name) {
    bool blocked = false;
    APMPScope* owner = declaringScope(name, blocked);
    if (!owner) return false;
    if (!blocked) owner->_contents.setValue(std::move(value), name);
    return true;
}

bool APMPScope::assignNumberToExisting(double number, APMPName name) {
    bool blocked = false;
    APMPScope* owner = declaringScope(name, blocked);
    if (!owner) return false;
    if (!blocked) owner->_contents.setNumber(number, name);
    return true;
}

APMPObjectManager* APMPScope::objectManager() const {
    for (const APMPScope* scope = this; scope; scope = scope->_parentScope.get()) {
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
    if (markEpoch_ == stack.epoch) return;
    markEpoch_ = stack.epoch;
    _contents.forEachValue([&](APMPRuntimeValue* value) { stack.push(value); });
    stack.push(_parentScope.get());
}
