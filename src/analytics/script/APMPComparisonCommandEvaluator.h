#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// Equality and ordering: the opcode table's comparison rows, whose two
// arguments are counted before either is evaluated.
class APMPComparisonCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPComparisonCommandEvaluator();
};
