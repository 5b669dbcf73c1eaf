#include "analytics/script/APMPCommandRegistrar.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPBitwiseCommandEvaluator.h"
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPComparisonCommandEvaluator.h"
#include "analytics/script/APMPControlCommandEvaluator.h"
#include "analytics/script/APMPControlValue.h"
#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPLogicalCommandEvaluator.h"
#include "analytics/script/APMPLoopCommandEvaluator.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPMathCommandEvaluator.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPNumericProgram.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStatementValue.h"
#include "analytics/script/APMPStringValue.h"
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
        if (probe.opcode() < 0) continue;
        byOpcode_[static_cast<std::size_t>(probe.opcode())] = evaluator.get();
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
    return APMPEvaluator::runStatement(value, scope, error);
}

APMPHandlerCommandEvaluator::Handler APMPCommandRegistrar::handlerFor(int opcode) const {
    return APMPOpcodeDescriptorOf(opcode).handler;
}

namespace {

// The direct paths below do what the evaluators do for the same statement,
// in the same order: the same evaluations are counted, the same conversions
// made and the same errors set. Only the boxing differs: numbers travel
// unboxed between them.

using namespace APMPOpcode;
using Runner = APMPStatementValue::Runner;

// Every statement any evaluator does not special-case.
void runWithEvaluator(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error,
                      APMPResult& result) {
    // The statement is kept alive while it runs: running it may drop the last
    // other reference (a function body replaced by its own code).
    Ref<APMPRuntimeValue> keepAlive(const_cast<APMPStatementValue*>(&statement));
    result.object = statement.evaluator().evaluateCommand(statement.opcode(), statement.name(),
                                                          statement.arguments(), scope, error);
}

double numberOf(const APMPResult& value, APMPErrorSlot& error) {
    double number;
    return value.asNumber(number) ? number : value.object->doubleValueOrError(error);
}

// The opcode's handler, for operands the direct path does not cover.
template <int Op>
void runHandler(APMPResult& a, APMPResult& b, APMPScope& scope, APMPErrorSlot& error, APMPResult& result) {
    const std::array<APMPValueRef, 2> values{std::move(a).boxed(), std::move(b).boxed()};
    result.object = kAPMPOpcodes[Op].handler(values, scope, error);
}

// "15" with a literal name.
void runRead(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error, APMPResult& result) {
    if (!APMPEvaluator::countLiteral(scope, error)) return;
    APMPRuntimeValue* value = scope.rememberedValue(statement.variableCache());
    if (!value) value = scope.lookup(statement.literalName(), statement.variableCache());
    result.object = value ? value : APMPUndefined();
}

// A value taken as a number when it is one (an operand of arithmetic or of
// a comparison, which only reads it), so that no reference is counted.
void takeNumberOrValue(APMPRuntimeValue* value, APMPResult& result) {
    if (value->kind() == APMPValueKind::Number) {
        result.setNumber(static_cast<const APMPNumberValue*>(value)->value());
    } else {
        result.object = value;
    }
}

// An operand that is a statement other than a read.
[[gnu::noinline]] void evaluateStatementOperand(const APMPValueRef& operand, APMPScope& scope, APMPErrorSlot& error,
                                                APMPResult& result) {
    if (!APMPEvaluator::evaluateNumericInto(operand, scope, error, result)) {
        APMPEvaluator::evaluateOrdinaryInto(operand, scope, error, result);
    }
}

// APMPEvaluator::evaluateInto for an operand, with the two commonest
// operands done in place: a literal, and a variable read, whose evaluation
// is the same count of the statement and of its literal, the same depth
// check, and a lookup that neither allocates nor nests. kAsNumber: a number
// comes back unboxed.
// Only the literal and the read are inlined where an operand is evaluated;
// any other statement is a call of its own anyway.
template <bool kAsNumber = false>
[[gnu::always_inline]] inline void evaluateOperand(const APMPValueRef& operand, APMPScope& scope,
                                                   APMPErrorSlot& error, APMPResult& result) {
    if (operand->kind() == APMPValueKind::Statement) {
        const auto& statement = static_cast<const APMPStatementValue&>(*operand);
        if (statement.runner() != &runRead) {
            evaluateStatementOperand(operand, scope, error, result);
            return;
        }
        APMPInstructionCounter& counter = scope.counter();
        // The read and its literal name, one level down.
        constexpr std::int64_t kReadCost = kAPMPOpcodes[kRead].cost;
        if (!counter.chargeAtOnce(error, kReadCost + kAPMPEvaluationCost, 1)) [[unlikely]] {
            if (error || !counter.chargeOne(error, kReadCost) || !counter.mayNest(error) ||
                !counter.chargeOne(error, kAPMPEvaluationCost)) {
                result.object = APMPUndefined();
                return;
            }
        }
        // The name is only made when the remembered place does not hold.
        APMPRuntimeValue* value = scope.rememberedValue(statement.variableCache());
        if (!value) value = scope.lookup(statement.literalName(), statement.variableCache());
        if (!value) {
            result.object = APMPUndefined();
        } else if constexpr (kAsNumber) {
            takeNumberOrValue(value, result);
        } else {
            result.object = value;
        }
        return;
    }
    if (error || !APMPEvaluator::countLiteral(scope, error)) {
        result.object = APMPUndefined();
        return;
    }
    if constexpr (kAsNumber) {
        takeNumberOrValue(operand.get(), result);
    } else {
        result.object = operand;
    }
}

// "3" with a literal name.
void runAssign(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error, APMPResult& result) {
    if (!APMPEvaluator::countLiteral(scope, error)) return;
    APMPResult value;
    // A number is stored as a number, never as the value object it was read
    // from: two variables sharing one object would make every later update
    // of either allocate a new one.
    evaluateOperand<true>(statement.arguments()[1], scope, error, value);
    if (error) return;
    // The name is only made when the remembered place does not hold.
    APMPVariableCache& cache = statement.variableCache();
    bool declared;
    if (value.isNumber()) {
        declared = scope.assignNumberIfRemembered(value.number, cache) ||
                   scope.assignNumberToExisting(value.number, statement.literalName(), cache);
    } else {
        declared = scope.assignExisting(value.object, statement.literalName(), cache);
    }
    if (!declared) {
        APMPSetError(error, kAPMPErrorUndeclaredAssignment);
        return;
    }
    result = std::move(value);
}

// The two operands of a binary operator, evaluated in order.
[[gnu::always_inline]] inline bool evaluateOperands(const APMPStatementValue& statement, APMPScope& scope,
                                                    APMPErrorSlot& error, APMPResult& a, APMPResult& b) {
    evaluateOperand<true>(statement.arguments()[0], scope, error, a);
    if (error) return false;
    evaluateOperand<true>(statement.arguments()[1], scope, error, b);
    return !error;
}

// Two numbers are added here; any other pair goes to the handler.
template <int Op>
void runAdd(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error, APMPResult& result) {
    APMPResult a;
    APMPResult b;
    if (!evaluateOperands(statement, scope, error, a, b)) return;
    double x;
    double y;
    if (a.asNumber(x) && b.asNumber(y)) {
        result.setNumber(APMPApplyToNumbers<Op>(x, y));
    } else {
        runHandler<Op>(a, b, scope, error, result);
    }
}

template <int Op>
void runArithmetic(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error,
                   APMPResult& result) {
    APMPResult a;
    APMPResult b;
    if (!evaluateOperands(statement, scope, error, a, b)) return;
    const double x = numberOf(a, error);
    const double y = numberOf(b, error);
    if (error) return;
    result.setNumber(APMPApplyToNumbers<Op>(x, y));
}

template <int Op>
void runNegate(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error, APMPResult& result) {
    APMPResult a;
    evaluateOperand<true>(statement.arguments()[0], scope, error, a);
    if (error) return;
    const double x = numberOf(a, error);
    if (error) return;
    result.setNumber(APMPApplyToNumbers<Op>(x, 0));
}

// Two numbers compare as the comparison opcodes compare number values; any
// other pair goes to the opcode's handler.
template <int Op>
void runComparison(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error,
                   APMPResult& result) {
    APMPResult a;
    APMPResult b;
    if (!evaluateOperands(statement, scope, error, a, b)) return;
    double x;
    double y;
    if (!a.asNumber(x) || !b.asNumber(y)) {
        runHandler<Op>(a, b, scope, error, result);
        return;
    }
    result.object = APMPBooleanValue::booleanValueWithBool(APMPApplyToNumbers<Op>(x, y) != 0);
}

// "36" with a value.
void runReturn(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error, APMPResult& result) {
    APMPResult data;
    evaluateOperand<true>(statement.arguments()[0], scope, error, data);
    if (error) return;
    result.object = APMPControlValue::returnValue(std::move(data.object), data.number, scope.counter().spareReturn);
}

// An opcode no evaluator owns: a call of the script function of that name.
void runCall(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error, APMPResult& result) {
    Ref<APMPRuntimeValue> keepAlive(const_cast<APMPStatementValue*>(&statement));
    APMPRuntimeValue* found = scope.rememberedValue(statement.variableCache());
    if (!found) found = scope.lookup(statement.name(), statement.variableCache());
    Ref<APMPFunctionValue> function(APMPAs<APMPFunctionValue>(found));
    if (!function) {
        result.object = APMPUndefined();
    } else if (function->isScriptFunction()) {
        function->invokeInto(statement.arguments(), scope, error, result);
    } else {
        result.object = function->invokeWithArguments(statement.arguments(), scope, error);
    }
}

// A slot index as arrays take it from a number key (APMPIsNonNegativeInteger).
bool isIndex(double key) { return std::isfinite(key) && key >= 0 && std::trunc(key) == key; }

bool isLengthKey(const APMPStringValue* key) { return key && key->value() == u"length"; }

// The key operand of a property read or write. A text literal (a field named
// in the program) is counted as evaluating it counts and used where the
// statement holds it, no reference taken: `text` is then set and `key` left
// empty. Otherwise `key` is the operand's value, and `text` set when that is
// a string. False, with the error set, when the evaluation failed.
[[gnu::always_inline]] inline bool evaluateKey(const APMPValueRef& operand, APMPScope& scope, APMPErrorSlot& error,
                                               APMPResult& key, const APMPStringValue*& text) {
    if (operand->kind() == APMPValueKind::String) {
        if (error || !APMPEvaluator::countLiteral(scope, error)) return false;
        text = static_cast<const APMPStringValue*>(operand.get());
        return true;
    }
    evaluateOperand<true>(operand, scope, error, key);
    if (error) return false;
    text = APMPAs<APMPStringValue>(key.object.get());
    return true;
}

// The key as a value, for the evaluator's general rule.
APMPValueRef keyValue(APMPResult& key, const APMPStringValue* text) {
    return key.isNumber() && text ? APMPValueRef(const_cast<APMPStringValue*>(text)) : std::move(key).boxed();
}

// "16" and "17": an array read at a number index and the length of an array
// or a string are done here; every other read by the variable evaluator.
void runPropertyRead(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error,
                     APMPResult& result) {
    const APMPValueList& arguments = statement.arguments();
    APMPResult object;
    APMPResult key;
    const APMPStringValue* text = nullptr;
    evaluateOperand<true>(arguments[0], scope, error, object);
    if (error || !evaluateKey(arguments[1], scope, error, key, text)) return;
    if (const auto* array = APMPAs<APMPArrayValue>(object.object.get())) {
        double index;
        if (!text && key.asNumber(index) && isIndex(index)) {
            const APMPValueList& slots = array->slots();
            const bool present = index < static_cast<double>(slots.size());
            APMPRuntimeValue* slot = present ? slots[static_cast<std::size_t>(index)].get() : nullptr;
            result.object = slot && !APMPArrayValue::isHole(slot) ? slot : APMPUndefined();
            return;
        }
        if (isLengthKey(text)) {
            result.setNumber(static_cast<double>(array->count()));
            return;
        }
    } else if (const auto* map = APMPAs<APMPMapValue>(object.object.get())) {
        // A map's field by a string key: the map's own entry, read without
        // a reference taken (a number comes back unboxed).
        if (text) {
            APMPRuntimeValue* value = map->propertyMap().lookup(text->name(), statement.propertyHint());
            if (value) {
                takeNumberOrValue(value, result);
            } else {
                result.object = APMPUndefined();
            }
            return;
        }
    } else if (const auto* string = APMPAs<APMPStringValue>(object.object.get())) {
        if (isLengthKey(text)) {
            result.setNumber(static_cast<double>(string->value().size()));
            return;
        }
    }
    const APMPValueRef target = std::move(object).boxed();
    result.object = APMPReadProperty(*target, *keyValue(key, text), error);
}

// "43": appending to an array by writing at its length is done here; every
// other write by the variable evaluator.
void runPropertyWrite(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error,
                      APMPResult& result) {
    const APMPValueList& arguments = statement.arguments();
    APMPResult object;
    APMPResult key;
    const APMPStringValue* text = nullptr;
    APMPResult value;
    evaluateOperand(arguments[0], scope, error, object);
    if (error || !evaluateKey(arguments[1], scope, error, key, text)) return;
    evaluateOperand(arguments[2], scope, error, value);
    if (error) return;
    auto* array = APMPAs<APMPArrayValue>(object.object.get());
    double index;
    if (array && !text && key.asNumber(index) && isIndex(index) && index == static_cast<double>(array->count())) {
        APMPValueRef stored = std::move(value).boxed();
        array->appendElements(APMPValueList{stored}, error);
        result.object = std::move(stored);
        return;
    }
    // A number stored in a map's field under a string key: the number value
    // the field holds alone is changed in place rather than replaced.
    auto* map = APMPAs<APMPMapValue>(object.object.get());
    if (map && text && value.isNumber()) {
        map->propertyMap().setNumber(value.number, text->name(), statement.propertyHint());
        result.setNumber(value.number);
        return;
    }
    const APMPValueRef target = std::move(object).boxed();
    result.object = APMPWriteProperty(*target, *keyValue(key, text), std::move(value).boxed(), error);
}

bool isStatementList(const APMPValueRef& value) {
    const auto* statement = APMPAs<APMPStatementValue>(value.get());
    return statement && statement->opcode() == kStatementList;
}

// "22": the control evaluator's if, with a branch written as a statement
// list literal ("46", the usual form) run straight from the literal's
// arguments. The evaluator would make the list an array and run a copy of
// its slots; here the same evaluation is counted, the same nesting checked
// and the same bytes charged, and the same statements run in the same scope.
void runIf(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error, APMPResult& result) {
    Ref<APMPRuntimeValue> keepAlive(const_cast<APMPStatementValue*>(&statement));
    const APMPValueList& arguments = statement.arguments();
    const bool truth = APMPEvaluator::evaluateTruth(arguments[0], scope, error);
    if (error) return;
    const std::size_t branch = truth ? 1 : 2;
    if (branch >= arguments.size()) {
        result.object = APMPUndefined();
        return;
    }
    // Every branch is such a literal (see isStatementList).
    const auto& list = static_cast<const APMPStatementValue&>(*arguments[branch]);
    if (!APMPEvaluator::countEvaluation(list, scope, error) || !scope.counter().mayNest(error)) return;
    // What the list's array would have been charged.
    APMPChargeAllocation(list.arguments().size() * sizeof(APMPValueRef));
    APMPEvaluator::executeStatementsInto(list.arguments(), scope, error, result);
}

// A statement whose operands have a numeric program (see
// APMPNumericProgram): the operands are evaluated as unboxed numbers and
// their evaluations counted at once, when the whole run fits under the
// limits; otherwise, or when a read finds something other than a number, the
// statement's ordinary runner does it all, one evaluation at a time.
template <int Op>
void runNumeric(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error, APMPResult& result) {
    const APMPNumericProgram& program = *statement.numericProgram();
    double value;
    if (!program.run(statement, scope, error, 0, value)) [[unlikely]] {
        program.fallback()(statement, scope, error, result);
        return;
    }
    if (error) return;
    if constexpr (kAPMPOpcodes[Op].numericRole == APMPNumericRole::Comparison) {
        result.object = APMPBooleanValue::booleanValueWithBool(value != 0);
    } else {
        result.setNumber(value);
    }
}

// The direct runner and the numeric runner of each opcode, as its row of the
// opcode table names them.
template <int Op>
constexpr Runner directRunnerOf() {
    using D = APMPDirectPath;
    constexpr D path = kAPMPOpcodes[Op].direct;
    if constexpr (path == D::Read) return &runRead;
    if constexpr (path == D::Assign) return &runAssign;
    if constexpr (path == D::Add) return &runAdd<Op>;
    if constexpr (path == D::Arithmetic) return &runArithmetic<Op>;
    if constexpr (path == D::Negate) return &runNegate<Op>;
    if constexpr (path == D::Comparison) return &runComparison<Op>;
    if constexpr (path == D::Return) return &runReturn;
    if constexpr (path == D::PropertyRead) return &runPropertyRead;
    if constexpr (path == D::PropertyWrite) return &runPropertyWrite;
    if constexpr (path == D::If) return &runIf;
    return nullptr;
}

template <int Op>
constexpr Runner numericRunnerOf() {
    if constexpr (kAPMPOpcodes[Op].numericRole != APMPNumericRole::None) return &runNumeric<Op>;
    return nullptr;
}

struct Runners {
    Runner direct;
    Runner numeric;
};

template <std::size_t... Op>
constexpr std::array<Runners, kCount> runnersOf(std::index_sequence<Op...>) {
    return {Runners{directRunnerOf<static_cast<int>(Op)>(), numericRunnerOf<static_cast<int>(Op)>()}...};
}

constexpr std::array<Runners, kCount> kRunners = runnersOf(std::make_index_sequence<kCount>());

// Whether the statement has the shape its opcode's direct runner takes:
// every argument the handler takes (a return: its value), a literal name
// where a variable is named, and an if's branches written as statement-list
// literals.
bool fitsDirectPath(const APMPStatementValue& statement) {
    const APMPOpcodeDescriptor& row = statement.descriptor();
    const APMPValueList& arguments = statement.arguments();
    const std::size_t count = arguments.size();
    switch (row.direct) {
        case APMPDirectPath::None: return false;
        case APMPDirectPath::Read:
        case APMPDirectPath::Assign:
            return count == std::size_t{row.arity.maximum} && arguments[0]->kind() == APMPValueKind::String;
        case APMPDirectPath::If:
            return count >= 2 && row.arity.admits(count) && isStatementList(arguments[1]) &&
                   (count == 2 || isStatementList(arguments[2]));
        default: return count == std::size_t{row.arity.maximum};
    }
}

}  // namespace

bool APMPCommandRegistrar::evaluateReturnedValue(const APMPValueRef& value, APMPScope& scope, APMPErrorSlot& error,
                                                 APMPResult& data) {
    const auto* statement = APMPAs<APMPStatementValue>(value.get());
    if (!statement || statement->runner() != &runReturn) return false;
    // A returned arithmetic statement runs in place, counted together with
    // the return when both fit.
    if (APMPEvaluator::evaluateNumericInto(statement->arguments()[0], scope, error, data, 2)) return true;
    if (error || !APMPEvaluator::countEvaluation(*statement, scope, error)) {
        data.object = APMPUndefined();
        return true;
    }
    APMPInstructionCounter& counter = scope.counter();
    if (!counter.mayNest(error)) [[unlikely]] {
        data.object = APMPUndefined();
        return true;
    }
    {
        const APMPRunningStatement running(counter);
        ::evaluateOperand<false>(statement->arguments()[0], scope, error, data);
    }
    if (error) data.object = APMPUndefined();
    return true;
}

bool APMPCommandRegistrar::evaluateArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error,
                                             APMPResult* values) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        ::evaluateOperand<true>(arguments[i], scope, error, values[i]);
        if (error) return false;
    }
    return true;
}

APMPStatementValue::Runner APMPCommandRegistrar::ordinaryRunnerFor(const APMPStatementValue& statement) const {
    if (fitsDirectPath(statement)) return kRunners[static_cast<std::size_t>(statement.opcode())].direct;
    if (&evaluatorFor(statement) == &_functionEvaluator) return &runCall;
    return &runWithEvaluator;
}

namespace {
bool directPathsEnabled = true;
}  // namespace

void APMPCommandRegistrar::setDirectPathsEnabled(bool enabled) { directPathsEnabled = enabled; }

APMPStatementValue::Runner APMPCommandRegistrar::runnerFor(const APMPStatementValue& statement) const {
    if (!directPathsEnabled) return &runWithEvaluator;
    const APMPStatementValue::Runner ordinary = ordinaryRunnerFor(statement);
    const APMPStatementValue::Runner numeric =
        statement.opcode() >= 0 ? kRunners[static_cast<std::size_t>(statement.opcode())].numeric : nullptr;
    if (!numeric || ordinary == &runWithEvaluator) return ordinary;
    std::unique_ptr<APMPNumericProgram> program = APMPNumericProgram::compile(statement, ordinary);
    if (!program) return ordinary;
    statement.setNumericProgram(std::move(program));
    return numeric;
}
