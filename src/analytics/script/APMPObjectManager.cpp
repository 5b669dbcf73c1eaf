/*
 * Keeps weak references to roots and to tracked runtime values, and breaks cycles among them by
 * marking from the roots and then asking every tracked value to sweep. The static factories build
 * arrays, maps and functions and register each with the manager of the scope it is made in.
 * Neither list keeps anything alive, so reference counting frees whatever a sweep disconnects, and
 * dead entries leave the list at the end of sweep.
 */
#include "analytics/script/APMPObjectManager.h"

#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPScope.h"

APMPObjectManager::APMPObjectManager(bool garbageCollectionEnabled)
    : _garbageCollectionEnabled(garbageCollectionEnabled) {}

void APMPObjectManager::addRoot(APMPObject* root) {
    // With collection off both lists stay empty, so mark and sweep find nothing to visit; a null
    // pointer is ignored rather than stored.
    if (!_garbageCollectionEnabled || !root) return;
    _roots.emplace_back(root);
}

void APMPObjectManager::addObject(APMPRuntimeValue* object) {
    if (!_garbageCollectionEnabled || !object) return;
    _objects.emplace_back(object);
}

void APMPObjectManager::collectGarbage() {
    // Mark must run before sweep, because sweep leaves each value to act on the marks this pass
    // set.
    if (!_garbageCollectionEnabled) return;
    mark();
    sweep();
}

void APMPObjectManager::mark() {
    APMPMarkStack stack;
    // Each pass takes a number no earlier pass used: 1 on the first, 2 on the next.
    stack.epoch = ++epoch_;
    for (const APMPWeakRef& root : _roots) {
        if (APMPObject* object = root.get()) stack.push(object);
    }
    // Popping from the back visits depth first; objects push only what they keep alive and were
    // not marked already, so the loop ends once nothing new is reached.
    while (!stack.pending.empty()) {
        APMPObject* object = stack.pending.back();
        stack.pending.pop_back();
        object->mark(stack);
    }
}

void APMPObjectManager::sweep() {
    // Sweeping one value may free others later in the list; their weak
    // references read as empty by the time the loop reaches them.
    for (std::size_t i = 0; i < _objects.size(); ++i) {
        if (APMPObject* object = _objects[i].get()) {
            // Holds the value through its own sweep: dropping its contents can release the last
            // other reference to it, as with an array stored in itself.
            Ref<APMPObject> keepAlive(object);
            object->sweep();
        }
    }
    // Compacts the list to the values that survived; the swap discards the old vector along with
    // its dead and moved-from entries.
    std::vector<APMPWeakRef> alive;
    for (APMPWeakRef& reference : _objects) {
        if (reference.get()) alive.push_back(std::move(reference));
    }
    _objects.swap(alive);
}

std::vector<APMPObject*> APMPObjectManager::trackedObjects() const {
    // The pointers are not retained and stay valid only while something else keeps each object
    // alive.
    std::vector<APMPObject*> objects;
    for (const APMPWeakRef& reference : _objects) {
        if (APMPObject* object = reference.get()) objects.push_back(object);
    }
    return objects;
}

std::vector<APMPObject*> APMPObjectManager::roots() const {
    std::vector<APMPObject*> roots;
    for (const APMPWeakRef& reference : _roots) {
        if (APMPObject* object = reference.get()) roots.push_back(object);
    }
    return roots;
}

void APMPObjectManager::track(APMPScope& scope, APMPRuntimeValue* value) {
    // A scope without a manager leaves the value untracked, so only reference counting can free
    // it.
    if (APMPObjectManager* manager = scope.objectManager()) manager->addObject(value);
}

Ref<APMPFunctionValue> APMPObjectManager::functionValueWithFunctionName(std::u16string name,
                                                                       std::vector<std::u16string> parameterNames,
                                                                       APMPValueList statements,
                                                                       const Ref<APMPScope>& definingScope) {
    auto function =
        makeRef<APMPFunctionValue>(std::move(name), std::move(parameterNames), std::move(statements), definingScope);
    // definingScope must not be null, since its manager is looked up through it.
    track(*definingScope, function.get());
    return function;
}

Ref<APMPMapValue> APMPObjectManager::mapValueWithScope(APMPScope& scope) {
    auto map = makeRef<APMPMapValue>();
    track(scope, map.get());
    return map;
}

Ref<APMPArrayValue> APMPObjectManager::arrayValueWithScope(APMPScope& scope) {
    auto array = makeRef<APMPArrayValue>();
    track(scope, array.get());
    return array;
}

Ref<APMPArrayValue> APMPObjectManager::arrayValueWithArray(APMPValueList elements, APMPScope& scope) {
    auto array = makeRef<APMPArrayValue>(std::move(elements));
    track(scope, array.get());
    return array;
}

Ref<APMPArrayValue> APMPObjectManager::subarrayWithArray(const APMPArrayValue& array, double location, double length,
                                                         APMPScope& scope) {
    Ref<APMPArrayValue> subarray = array.subarrayWithRange(location, length);
    track(scope, subarray.get());
    return subarray;
}
