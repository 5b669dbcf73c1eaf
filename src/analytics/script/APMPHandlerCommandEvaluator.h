#pragma once

#include <array>
#include <map>

#include "analytics/script/APMPCommandEvaluator.h"

// An evaluator whose opcodes are a table of handlers, built when it is made.
// The math, comparison, bitwise and variable evaluators hand their handlers
// evaluated values; the control, logical and loop evaluators hand them the
// raw statements.
class APMPHandlerCommandEvaluator : public APMPCommandEvaluator {
public:
    using Handler = APMPValueRef (*)(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
    static constexpr int kOpcodeCount = 67;

    APMPValueRef evaluateCommand(int opcode, APMPName command, APMPValueSpan arguments,
                                 APMPScope& scope, APMPErrorSlot& error) override;
    std::vector<std::u16string> allSupportedCommands() const override;

    Handler handlerFor(int opcode) const {
        return opcode >= 0 && opcode < kOpcodeCount ? _handlers[static_cast<std::size_t>(opcode)] : nullptr;
    }

protected:
    APMPHandlerCommandEvaluator(bool evaluatesArguments, std::map<int, Handler> handlers);

private:
    std::array<Handler, kOpcodeCount> _handlers{};
    bool evaluatesArguments_;
};
