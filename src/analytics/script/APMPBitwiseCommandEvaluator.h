#pragma once

#include "analytics/script/APMPHandlerCommandEvaluator.h"

// The 32-bit integer opcodes: the Bitwise rows of the opcode table.
class APMPBitwiseCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPBitwiseCommandEvaluator();
};
