/*
 * Wraps a host block as a script function: each call runs the block and converts the host value it
 * returns into script values in the caller's scope.
 */
#include "analytics/script/APMPObjectProvider.h"

#include "analytics/script/APMPRuntimeEntityConverter.h"
#include "analytics/script/APMPUndefinedValue.h"

APMPObjectProvider::APMPObjectProvider(std::u16string name, Block block)
    : APMPFunctionValue(std::move(name)), _objectProviderBlock(std::move(block)) {}

APMPValueRef APMPObjectProvider::invokeWithArguments(APMPValueSpan, APMPScope& scope, APMPErrorSlot& error) {
    // An empty block answers undefined and sets no error.
    if (!_objectProviderBlock) return APMPUndefined();
    return APMPRuntimeEntityConverter::runtimeValueFromNSObject(_objectProviderBlock(), scope, error);
}
