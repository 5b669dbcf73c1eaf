#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// While and do-while, counted loops with per-iteration variables, key and value
// iteration.
class APMPLoopCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPLoopCommandEvaluator();
};
