#pragma once

#include <functional>

#include "analytics/script/APMPFunctionValue.h"
#include "runtime/Value.h"

// A native object that answers a host object, made by a host block when it is
// invoked and converted to script values in the caller's scope.
class APMPObjectProvider final : public APMPFunctionValue {
public:
    using Block = std::function<rt::Value()>;
    APMPObjectProvider(std::u16string name, Block block);

    // The arguments are ignored, not evaluated.
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;

private:
    Block _objectProviderBlock;
};
