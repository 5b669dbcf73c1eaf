#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// Declarations, assignment, variable and property reads and writes, literals and
// type names.
// The one meaning of a property read ("16", "17") and of a property write
// ("43") on evaluated operands, for the evaluator's handlers and for the
// statements' direct runners alike. A string key names a map's or a
// function's property by its text, hashed once per string value.
APMPValueRef APMPReadProperty(APMPRuntimeValue& object, const APMPRuntimeValue& key, APMPErrorSlot& error);
APMPValueRef APMPWriteProperty(APMPRuntimeValue& object, const APMPRuntimeValue& key, const APMPValueRef& value,
                               APMPErrorSlot& error);

class APMPVariableCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPVariableCommandEvaluator();
};
