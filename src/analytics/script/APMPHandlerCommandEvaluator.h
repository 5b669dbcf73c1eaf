#pragma once

#include <array>

#include "analytics/script/APMPCommandEvaluator.h"
#include "analytics/script/APMPOpcodeTable.h"

// An evaluator whose opcodes are the rows of the opcode table of one family,
// with their handlers taken from there when it is made. Each row says how
// its handler gets the arguments (evaluated values or the raw statements)
// and how many it takes.
class APMPHandlerCommandEvaluator : public APMPCommandEvaluator {
public:
    using Handler = APMPOpcodeHandler;

    APMPValueRef evaluateCommand(int opcode, APMPName command, APMPValueSpan arguments,
                                 APMPScope& scope, APMPErrorSlot& error) override;
    std::vector<std::u16string> allSupportedCommands() const override;

    Handler handlerFor(int opcode) const {
        return opcode >= 0 && opcode < APMPOpcode::kCount ? _handlers[static_cast<std::size_t>(opcode)] : nullptr;
    }

protected:
    explicit APMPHandlerCommandEvaluator(APMPOpcodeFamily family);

private:
    std::array<Handler, APMPOpcode::kCount> _handlers{};
};
