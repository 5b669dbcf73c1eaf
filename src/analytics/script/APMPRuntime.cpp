/*
 * Builds and tears down one interpreter. It makes an init scope with the global scope as its child
 * and registers both as collector roots. The global scope gets a "require" function, backed by a
 * provider that starts out knowing "internal.platform". Statements run in the global scope, and
 * each event run gets a fresh child from getRunScope. The instruction counter lives on the init
 * scope and is read and zeroed there.
 */
#include "analytics/script/APMPRuntime.h"

#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPRequire.h"
#include "analytics/script/APMPRuntimeEntityConverter.h"
#include "analytics/script/APMPRuntimePlatform.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPValueOperations.h"

APMPRuntime::APMPRuntime() : APMPRuntime(false) {}

APMPRuntime::APMPRuntime(bool garbageCollectionEnabled) {
    _initScope = makeRef<APMPScope>();
    _globalScope = _initScope->createChildScope();
    _objectManager = std::make_shared<APMPObjectManager>(garbageCollectionEnabled);
    // Both scopes are roots, so values bound in them survive collection between runs.
    _objectManager->addRoot(_initScope.get());
    _objectManager->addRoot(_globalScope.get());
    _initScope->setObjectManager(_objectManager);
    _apiProvider = std::make_shared<APMPDynamicProvider>();
    // require holds the same provider, so creators added later through setModuleCreator become
    // reachable by require.
    _globalScope->addValue(makeRef<APMPRequire>(_apiProvider), u"require");
    _apiProvider->setModuleCreator([] { return APMPValueRef(makeRef<APMPRuntimePlatform>()); }, u"internal.platform");
    resetInstructionCount();
}

APMPRuntime::~APMPRuntime() {
    // Functions close over the scopes that hold them, so the scopes' variables
    // are dropped first. Sweeping without marking then empties every value the
    // collector knows, which breaks the cycles among the values themselves.
    _globalScope->removeAllValues();
    _initScope->removeAllValues();
    if (_objectManager->garbageCollectionEnabled()) _objectManager->sweep();
}

void APMPRuntime::setModuleCreator(APMPDynamicProvider::Creator creator, const std::u16string& name) {
    _apiProvider->setModuleCreator(std::move(creator), name);
}

APMPValueRef APMPRuntime::executeStatements(APMPValueSpan statements, APMPErrorSlot& error) {
    APMPValueRef result = APMPUndefined();
    for (const APMPValueRef& statement : statements) {
        // result keeps only the last statement's value; if error is set by the end, undefined is
        // answered instead.
        result = APMPEvaluator::evaluateStatement(statement, *_globalScope, error);
    }
    return error ? APMPUndefined() : result;
}

APMPValueRef APMPRuntime::executeStatements(const std::vector<APMPBObject>& entities, APMPErrorSlot& error) {
    APMPValueRef result = APMPUndefined();
    for (const APMPBObject& entity : entities) {
        // An error already set on entry stops the loop before anything is converted.
        if (error) break;
        APMPValueRef statement = APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(entity, error);
        if (error) break;
        result = APMPEvaluator::evaluateStatement(statement, *_globalScope, error);
    }
    return error ? APMPUndefined() : result;
}

// Each call makes a new child whose parent is the global scope.
Ref<APMPScope> APMPRuntime::getRunScope() { return _globalScope->createChildScope(); }

std::int32_t APMPRuntime::getInstructionCount(APMPErrorSlot&) const {
    // The count is narrowed from double with APMPToInt32; the error slot is not used.
    return APMPToInt32(static_cast<double>(_initScope->counter().count));
}

void APMPRuntime::resetInstructionCount() {
    _initScope->counter().count = 0;
    // The allocated-byte tally is zeroed together with the count.
    _initScope->counter().allocatedBytes = 0;
}

void APMPRuntime::addGarbageCollectionRoot(APMPObject* root) { _objectManager->addRoot(root); }

void APMPRuntime::collectGarbage() { _objectManager->collectGarbage(); }
