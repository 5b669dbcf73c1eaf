#include "analytics/script/APMPCommandRegistrar.h"

#include <utility>

#include "analytics/script/APMPBitwiseCommandEvaluator.h"
#include "analytics/script/APMPComparisonCommandEvaluator.h"
#include "analytics/script/APMPControlCommandEvaluator.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPLogicalCommandEvaluator.h"
#include "analytics/script/APMPLoopCommandEvaluator.h"
#include "analytics/script/APMPMathCommandEvaluator.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStatementValue.h"
#include "analytics/script/APMPUndefinedValue.h"
#include "analytics/script/APMPVariableCommandEvaluator.h"

APMPCommandRegistrar& APMPCommandRegistrar::sharedInstance() {
    static APMPCommandRegistrar* instance = new APMPCommandRegistrar;
    return *instance;
}

APMPCommandRegistrar::APMPCommandRegistrar() {
    registerEvaluator(std::make_unique<APMPBitwiseCommandEvaluator>());
    registerEvaluator(std::make_unique<APMPComparisonCommandEvaluator>());
    registerEvaluator(std::make_unique<APMPControlCommandEvaluator>());
    registerEvaluator(std::make_unique<APMPLogicalCommandEvaluator>());
    registerEvaluator(std::make_unique<APMPLoopCommandEvaluator>());
    registerEvaluator(std::make_unique<APMPMathCommandEvaluator>());
    registerEvaluator(std::make_unique<APMPVariableCommandEvaluator>());
}

void APMPCommandRegistrar::registerEvaluator(std::unique_ptr<APMPCommandEvaluator> evaluator) {
    for (const std::u16string& command : evaluator->allSupportedCommands()) {
        _commandEvaluators[command] = evaluator.get();
        const APMPStatementValue probe(command, {});
        if (probe.opcode() >= 0) byOpcode_[static_cast<std::size_t>(probe.opcode())] = evaluator.get();
    }
    owned_.push_back(std::move(evaluator));
}

APMPCommandEvaluator& APMPCommandRegistrar::evaluatorFor(const APMPStatementValue& statement) const {
    if (statement.opcode() >= 0) {
        APMPCommandEvaluator* evaluator = byOpcode_[static_cast<std::size_t>(statement.opcode())];
        return evaluator ? *evaluator : const_cast<APMPFunctionEvaluator&>(_functionEvaluator);
    }
    auto it = _commandEvaluators.find(statement.functionName());
    return it != _commandEvaluators.end() ? *it->second : const_cast<APMPFunctionEvaluator&>(_functionEvaluator);
}

APMPValueRef APMPCommandRegistrar::evaluateStatement(const APMPValueRef& value, APMPScope& scope,
                                                     APMPErrorSlot& error) {
    return APMPEvaluator::evaluateStatement(value, scope, error);
}

APMPValueRef APMPCommandRegistrar::runStatement(const APMPValueRef& value, APMPScope& scope, APMPErrorSlot& error) {
    const auto& statement = static_cast<const APMPStatementValue&>(*value);
    APMPInstructionCounter& counter = scope.counter();
    if (counter.depth >= kAPMPMaxEvaluationDepth) {
        APMPSetError(error, kAPMPErrorNestingTooDeep);
        return APMPUndefined();
    }
    // The statement is kept alive while it runs: running it may drop the last
    // other reference (a function body replaced by its own code).
    Ref<APMPRuntimeValue> keepAlive(value);
    // Entered for as long as the statement runs, however it is left.
    struct Running {
        APMPInstructionCounter& counter;
        APMPInstructionCounter* const outer;
        explicit Running(APMPInstructionCounter& c)
            : counter(c), outer(std::exchange(APMPInstructionCounter::current, &c)) {
            ++counter.depth;
        }
        ~Running() {
            --counter.depth;
            APMPInstructionCounter::current = outer;
        }
    } running(counter);
    APMPValueRef result = statement.evaluator().evaluateCommand(statement.opcode(), statement.name(),
                                                                statement.arguments(), scope, error);
    if (error) return APMPUndefined();
    return result;
}
