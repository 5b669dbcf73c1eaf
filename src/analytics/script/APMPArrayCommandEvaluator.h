#pragma once

#include <string>
#include <unordered_map>

#include "analytics/script/APMPRuntimeValue.h"

class APMPArrayValue;

// The methods a script can call on an array value whose properties have no
// function of that name: a fixed table of native functions over the array.
class APMPArrayCommandEvaluator {
public:
    // Receiver, evaluated arguments, calling scope, out-error.
    using Handler = APMPValueRef (*)(APMPArrayValue& array, const APMPValueList& arguments, APMPScope& scope,
                                     APMPErrorSlot& error);

    static const APMPArrayCommandEvaluator& sharedInstance();

    // An unknown name is error 17 (the arguments are not evaluated);
    // otherwise the arguments are evaluated left to right and the method runs.
    APMPValueRef evaluateCommand(const std::u16string& name, APMPArrayValue& array, APMPValueSpan arguments,
                                 APMPScope& scope, APMPErrorSlot& error) const;

private:
    APMPArrayCommandEvaluator();
    std::unordered_map<std::u16string, Handler> _handlers;
};
