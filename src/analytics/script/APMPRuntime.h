#pragma once

#include <cstdint>
#include <memory>

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/script/APMPDynamicProvider.h"
#include "analytics/script/APMPObjectManager.h"
#include "analytics/script/APMPScope.h"

// One instance of the interpreter: its scopes, its collector, the module
// provider behind "require", and the instruction count. Used on its owner's
// queue only.
class APMPRuntime {
public:
    APMPRuntime();
    explicit APMPRuntime(bool garbageCollectionEnabled);
    ~APMPRuntime();
    APMPRuntime(const APMPRuntime&) = delete;
    APMPRuntime& operator=(const APMPRuntime&) = delete;

    // Sent with configuration requests and answered by getVersion.
    static std::int64_t runtimeVersion() { return 0; }

    void setModuleCreator(APMPDynamicProvider::Creator creator, const std::u16string& name);

    // Converts each program entity (the items of a repeated RuntimeEntity
    // field) and evaluates it in the global scope, in order. The result is the
    // last value; undefined after a conversion or evaluation error, which
    // stops it, and for an empty list. Control values do not stop it.
    APMPValueRef executeStatements(const std::vector<APMPBObject>& entities, APMPErrorSlot& error);
    // The same for statements already converted.
    APMPValueRef executeStatements(APMPValueSpan statements, APMPErrorSlot& error);

    // A new child of the global scope, for one event's callback run.
    Ref<APMPScope> getRunScope();
    std::int32_t getInstructionCount(APMPErrorSlot& error) const;
    void resetInstructionCount();

    APMPScope& initialScope() const { return *_initScope; }
    APMPScope& globalScope() const { return *_globalScope; }
    APMPObjectManager& objectManager() const { return *_objectManager; }
    void addGarbageCollectionRoot(APMPObject* root);
    void collectGarbage();

private:
    Ref<APMPScope> _initScope;
    Ref<APMPScope> _globalScope;
    std::shared_ptr<APMPDynamicProvider> _apiProvider;
    std::shared_ptr<APMPObjectManager> _objectManager;
};
