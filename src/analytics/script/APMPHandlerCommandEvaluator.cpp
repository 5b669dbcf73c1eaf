/*
 * Dispatches a statement's opcode to the handler that the opcode table gives for it, and prepares
 * the arguments as that table row asks. A row's handler gets either the raw statements, checked
 * for count first, or their evaluated values, checked for count after evaluation. Up to
 * kInlineArguments values are evaluated into a stack array. Longer argument lists are evaluated
 * into a heap list.
 */
#include "analytics/script/APMPHandlerCommandEvaluator.h"

#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"

namespace {

// Most statements take at most this many arguments; their values stay on the
// stack.
constexpr std::size_t kInlineArguments = 4;

}  // namespace

APMPHandlerCommandEvaluator::APMPHandlerCommandEvaluator(APMPOpcodeFamily family) {
    // Rows of other families leave their slot null, so handlerFor answers null for them and
    // evaluateCommand returns undefined.
    for (std::size_t opcode = 0; opcode < kAPMPOpcodes.size(); ++opcode) {
        if (kAPMPOpcodes[opcode].family == family) _handlers[opcode] = kAPMPOpcodes[opcode].handler;
    }
}

std::vector<std::u16string> APMPHandlerCommandEvaluator::allSupportedCommands() const {
    std::vector<std::u16string> commands;
    for (int opcode = 0; opcode < APMPOpcode::kCount; ++opcode) {
        // Commands are reported by opcode number rendered as text, not by name.
        if (_handlers[static_cast<std::size_t>(opcode)]) commands.push_back(APMPNumberToString(opcode));
    }
    return commands;
}

APMPValueRef APMPHandlerCommandEvaluator::evaluateCommand(int opcode, APMPName, APMPValueSpan arguments,
                                                          APMPScope& scope, APMPErrorSlot& error) {
    const Handler handler = handlerFor(opcode);
    if (!handler) return APMPUndefined();
    const APMPOpcodeDescriptor& row = kAPMPOpcodes[static_cast<std::size_t>(opcode)];
    // Rows that are not Values rows are counted before anything is evaluated. A Values row is
    // counted only after its arguments are evaluated, so an error raised while evaluating is
    // reported before a wrong count.
    if (row.operands != APMPOperands::Values && !row.arity.check(arguments.size(), error)) return APMPUndefined();
    if (row.operands == APMPOperands::Statements) return handler(arguments, scope, error);
    // The array holds at most kInlineArguments values, so with four arguments the indices run from
    // 0 to 3 and never pass its end.
    if (arguments.size() <= kInlineArguments) {
        std::array<APMPValueRef, kInlineArguments> values;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            values[i] = APMPEvaluator::evaluateStatement(arguments[i], scope, error);
            if (error) return APMPUndefined();
        }
        if (row.operands == APMPOperands::Values && !row.arity.check(arguments.size(), error)) {
            return APMPUndefined();
        }
        return handler(APMPValueSpan(values.data(), arguments.size()), scope, error);
    }
    APMPValueList values;
    if (!APMPEvaluateStatements(arguments, scope, error, values)) return APMPUndefined();
    if (row.operands == APMPOperands::Values && !row.arity.check(values.size(), error)) return APMPUndefined();
    return handler(values, scope, error);
}
