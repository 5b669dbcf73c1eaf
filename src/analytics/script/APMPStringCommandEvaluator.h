#pragma once

#include <string>
#include <unordered_map>

#include "analytics/script/APMPRuntimeValue.h"

// The methods a script can call on a string value: a fixed table of native
// functions over the text. Texts, lengths and indices count UTF-16 units.
class APMPStringCommandEvaluator {
public:
    // Receiver text, evaluated arguments, calling scope, out-error.
    using Handler = APMPValueRef (*)(const std::u16string& text, const APMPValueList& arguments, APMPScope& scope,
                                     APMPErrorSlot& error);

    static const APMPStringCommandEvaluator& sharedInstance();

    // An unknown name is error 17 (the arguments are not evaluated);
    // otherwise the arguments are evaluated left to right and the method runs.
    // Every failure yields undefined.
    APMPValueRef evaluateCommand(const std::u16string& name, const std::u16string& text, APMPValueSpan arguments,
                                 APMPScope& scope, APMPErrorSlot& error) const;

private:
    APMPStringCommandEvaluator();
    std::unordered_map<std::u16string, Handler> _handlers;
};
