#include "analytics/script/APMPCommandEvaluator.h"

#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStatementValue.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"

namespace {

// Most statements take at most this many arguments; their values stay on the
// stack.
constexpr std::size_t kInlineArguments = 4;

}  // namespace

APMPValueRef APMPCommandEvaluator::evaluateCommand(int, APMPName, APMPValueSpan, APMPScope&,
                                                   APMPErrorSlot&) {
    return APMPUndefined();
}

APMPHandlerCommandEvaluator::APMPHandlerCommandEvaluator(bool evaluatesArguments, std::map<int, Handler> handlers)
    : evaluatesArguments_(evaluatesArguments) {
    for (const auto& [opcode, handler] : handlers) _handlers[static_cast<std::size_t>(opcode)] = handler;
}

std::vector<std::u16string> APMPHandlerCommandEvaluator::allSupportedCommands() const {
    std::vector<std::u16string> commands;
    for (int opcode = 0; opcode < kOpcodeCount; ++opcode) {
        if (_handlers[static_cast<std::size_t>(opcode)]) commands.push_back(APMPNumberToString(opcode));
    }
    return commands;
}

APMPValueRef APMPHandlerCommandEvaluator::evaluateCommand(int opcode, APMPName, APMPValueSpan arguments,
                                                          APMPScope& scope, APMPErrorSlot& error) {
    const Handler handler = handlerFor(opcode);
    if (!handler) return APMPUndefined();
    if (!evaluatesArguments_) return handler(arguments, scope, error);
    if (arguments.size() <= kInlineArguments) {
        std::array<APMPValueRef, kInlineArguments> values;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            values[i] = APMPEvaluator::evaluateStatement(arguments[i], scope, error);
            if (error) return APMPUndefined();
        }
        return handler(APMPValueSpan(values.data(), arguments.size()), scope, error);
    }
    APMPValueList values;
    if (!APMPEvaluateStatements(arguments, scope, error, values)) return APMPUndefined();
    return handler(values, scope, error);
}

APMPValueRef APMPComparisonCommandEvaluator::evaluateCommand(int opcode, APMPName command,
                                                             APMPValueSpan arguments, APMPScope& scope,
                                                             APMPErrorSlot& error) {
    if (!handlerFor(opcode)) return APMPUndefined();
    if (!APMPCheckArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    return APMPHandlerCommandEvaluator::evaluateCommand(opcode, command, arguments, scope, error);
}

APMPValueRef APMPFunctionEvaluator::evaluateCommand(int, APMPName command, APMPValueSpan arguments,
                                                    APMPScope& scope, APMPErrorSlot& error) {
    Ref<APMPFunctionValue> function(APMPAs<APMPFunctionValue>(scope.lookup(command)));
    if (!function) return APMPUndefined();
    return function->invokeWithArguments(arguments, scope, error);
}
