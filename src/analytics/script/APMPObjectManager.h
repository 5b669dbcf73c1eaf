#pragma once

#include <memory>
#include <vector>

#include "analytics/script/APMPObject.h"
#include "analytics/script/APMPRuntimeValue.h"

class APMPArrayValue;
class APMPFunctionValue;
class APMPMapValue;

// Mark-and-sweep collector for the reference cycles scripts can build (an
// array stored in itself, a function kept in the scope it closes over). It
// keeps weak references to its roots and to every array, map and function
// value made through its factories; collection marks what the roots reach and
// makes every unmarked value drop its contents, after which reference counting
// frees it. It runs only when asked, never while a script runs.
class APMPObjectManager {
public:
    explicit APMPObjectManager(bool garbageCollectionEnabled);

    bool garbageCollectionEnabled() const { return _garbageCollectionEnabled; }
    void addRoot(APMPObject* root);
    void addObject(APMPRuntimeValue* object);
    void collectGarbage();
    void mark();
    void sweep();
    // The live entries of the two lists.
    std::vector<APMPObject*> trackedObjects() const;
    std::vector<APMPObject*> roots() const;

    static Ref<APMPFunctionValue> functionValueWithFunctionName(std::u16string name,
                                                                std::vector<std::u16string> parameterNames,
                                                                APMPValueList statements,
                                                                const Ref<APMPScope>& definingScope);
    static Ref<APMPMapValue> mapValueWithScope(APMPScope& scope);
    static Ref<APMPArrayValue> arrayValueWithScope(APMPScope& scope);
    static Ref<APMPArrayValue> arrayValueWithArray(APMPValueList elements, APMPScope& scope);
    static Ref<APMPArrayValue> subarrayWithArray(const APMPArrayValue& array, double location, double length,
                                                 APMPScope& scope);

private:
    static void track(APMPScope& scope, APMPRuntimeValue* value);

    std::vector<APMPWeakRef> _roots;
    std::vector<APMPWeakRef> _objects;
    bool _garbageCollectionEnabled;
    std::uint64_t epoch_ = 0;
};
