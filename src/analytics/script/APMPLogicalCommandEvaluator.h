#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// "1" (and), "30" (or) and "28" (not), evaluating their operands only as far as needed.
class APMPLogicalCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPLogicalCommandEvaluator();
};
