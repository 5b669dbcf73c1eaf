#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// Declarations, assignment, variable and property reads and writes, literals and
// type names.
class APMPVariableCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPVariableCommandEvaluator();
};
