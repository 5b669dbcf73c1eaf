#pragma once

#include "analytics/script/APMPFunctionValue.h"

class APMPEditingCallbackHandler;

// The module "internal.registerCallback": called with (anything, callback,
// options map) it registers the callback under the options' "type" and
// "priority" (default 1000).
class APMPRegisterCallbackNativeFunctionValue final : public APMPFunctionValue {
public:
    explicit APMPRegisterCallbackNativeFunctionValue(APMPEditingCallbackHandler* callbackHandler);
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;

private:
    // Weak: the handler keeps callbacks that can reach this module through
    // the scopes they close over.
    APMPWeakRef _callbackHandler;
};
