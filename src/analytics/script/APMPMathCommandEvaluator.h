#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// The arithmetic opcodes: the Math rows of the opcode table.
class APMPMathCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPMathCommandEvaluator();
};
