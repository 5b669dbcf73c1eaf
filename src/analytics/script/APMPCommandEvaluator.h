#pragma once

#include <array>
#include <map>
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

protected:
    APMPHandlerCommandEvaluator(bool evaluatesArguments, std::map<int, Handler> handlers);
    Handler handlerFor(int opcode) const {
        return opcode >= 0 && opcode < kOpcodeCount ? _handlers[static_cast<std::size_t>(opcode)] : nullptr;
    }

private:
    std::array<Handler, kOpcodeCount> _handlers{};
    bool evaluatesArguments_;
};

class APMPMathCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPMathCommandEvaluator();
};

class APMPLogicalCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPLogicalCommandEvaluator();
};

class APMPComparisonCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPComparisonCommandEvaluator();
    // Exactly two arguments, checked before either is evaluated.
    APMPValueRef evaluateCommand(int opcode, APMPName command, APMPValueSpan arguments,
                                 APMPScope& scope, APMPErrorSlot& error) override;
};

class APMPBitwiseCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPBitwiseCommandEvaluator();
};

class APMPControlCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPControlCommandEvaluator();
};

class APMPVariableCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPVariableCommandEvaluator();
};

class APMPLoopCommandEvaluator final : public APMPHandlerCommandEvaluator {
public:
    APMPLoopCommandEvaluator();
};

// Opcodes no evaluator owns: the text names a variable holding a function,
// which is called; anything else yields undefined without an error.
class APMPFunctionEvaluator final : public APMPCommandEvaluator {
public:
    APMPValueRef evaluateCommand(int opcode, APMPName command, APMPValueSpan arguments,
                                 APMPScope& scope, APMPErrorSlot& error) override;
};
