#pragma once

#include <string>
#include <vector>

#include "analytics/script/APMPName.h"
#include "analytics/script/APMPRuntimeValue.h"

// Base of the evaluators: each owns a set of opcodes. The base answers
// undefined and owns none.
class APMPCommandEvaluator {
public:
    virtual ~APMPCommandEvaluator() = default;
    // `opcode` is the opcode text's number (-1 for any other text); `command`
    // is the text itself.
    virtual APMPValueRef evaluateCommand(int opcode, APMPName command, APMPValueSpan arguments,
                                         APMPScope& scope, APMPErrorSlot& error);
    virtual std::vector<std::u16string> allSupportedCommands() const { return {}; }
};
