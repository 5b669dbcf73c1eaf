#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// Equality and ordering ("12", "29", "20", "21", "23", "24", "18", "19").
class APMPComparisonCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPComparisonCommandEvaluator();
    // Exactly two arguments, checked before either is evaluated.
    APMPValueRef evaluateCommand(int opcode, APMPName command, APMPValueSpan arguments,
                                 APMPScope& scope, APMPErrorSlot& error) override;
};
