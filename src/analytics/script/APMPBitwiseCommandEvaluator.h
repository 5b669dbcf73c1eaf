#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// The 32-bit integer opcodes ("56" to "62").
class APMPBitwiseCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPBitwiseCommandEvaluator();
};
