#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// Blocks, method calls, break, continue, return, if, the conditional expression,
// switch, function definitions and statement lists.
class APMPControlCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPControlCommandEvaluator();
};
