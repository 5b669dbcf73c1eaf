#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// And, or and not (the Logical rows of the opcode table), evaluating their
// operands only as far as needed.
class APMPLogicalCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPLogicalCommandEvaluator();
};
