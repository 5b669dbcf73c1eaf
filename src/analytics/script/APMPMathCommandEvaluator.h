#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// The arithmetic opcodes ("0", "37", "26", "10", "25", "27", "32" to "35").
class APMPMathCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPMathCommandEvaluator();
};
