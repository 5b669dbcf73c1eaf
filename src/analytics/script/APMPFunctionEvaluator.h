#pragma once

#include "analytics/script/APMPCommandEvaluator.h"

// Opcodes no evaluator owns: the text names a variable holding a function,
// which is called; anything else yields undefined without an error.
class APMPFunctionEvaluator final : public APMPCommandEvaluator {
public:
    APMPValueRef evaluateCommand(int opcode, APMPName command, APMPValueSpan arguments,
                                 APMPScope& scope, APMPErrorSlot& error) override;
};
