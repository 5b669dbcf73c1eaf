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
bool APMPScope::assignExisting(APMPValueRef value, APMPName name) {
    APMPScope* owner = this;
    while (owner && !owner->_contents.hasName(name)) owner = owner->_parentScope.get();
    if (!owner) return false;
    for (APMPScope* scope = this; scope != owner; scope = scope->_parentScope.get()) {
        if (scope->_contents.isImmutable()) return true;
    }
    if (!owner->_contents.isImmutable()) owner->_contents.setValue(std::move(value), name);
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
