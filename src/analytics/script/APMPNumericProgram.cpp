/*
 * Turns the operands of an arithmetic, comparison or assignment statement into a flat postfix step
 * list over unboxed numbers, or answers null so the statement keeps its ordinary runner. append
 * walks the operand tree, summing its cost and its statement depth; compile then tags the
 * commonest two-step forms with a shape and picks the run function for opcode and shape from a
 * compile-time table.
 */
#include "analytics/script/APMPNumericProgram.h"

#include <algorithm>

#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStringValue.h"

namespace {

// Only a read whose name is a string literal becomes a Read step, since the step keeps that read
// for its name and variable cache.
bool isReadOfLiteralName(const APMPStatementValue& statement) {
    const APMPOpcodeDescriptor& row = statement.descriptor();
    const APMPValueList& arguments = statement.arguments();
    return row.direct == APMPDirectPath::Read && row.arity.admits(arguments.size()) &&
           arguments[0]->kind() == APMPValueKind::String;
}

bool isArithmetic(const APMPStatementValue& statement) {
    const APMPOpcodeDescriptor& row = statement.descriptor();
    return row.numericRole == APMPNumericRole::Arithmetic && row.arity.admits(statement.arguments().size());
}

}  // namespace

std::unique_ptr<APMPNumericProgram> APMPNumericProgram::compile(const APMPStatementValue& statement,
                                                                APMPStatementValue::Runner fallback) {
    auto program = std::unique_ptr<APMPNumericProgram>(new APMPNumericProgram);
    program->fallback_ = fallback;
    program->opcode_ = statement.opcode();
    const APMPOpcodeDescriptor& row = statement.descriptor();
    const APMPValueList& arguments = statement.arguments();
    APMPValueSpan operands;
    switch (row.numericRole) {
        case APMPNumericRole::Assignment: {
            // A literal name and an arithmetic statement; a plain literal or
            // read is assigned as the value it is and stays with the ordinary
            // runner.
            if (!row.arity.admits(arguments.size()) || arguments[0]->kind() != APMPValueKind::String) return nullptr;
            const auto* value = APMPAs<APMPStatementValue>(arguments[1].get());
            if (!value || !isArithmetic(*value)) return nullptr;
            program->operandCost_ = kAPMPEvaluationCost;  // the literal name
            // The single operand is the value statement; the name is charged above but emits no
            // step.
            operands = APMPValueSpan(arguments).subspan(1);
            break;
        }
        case APMPNumericRole::Arithmetic:
        case APMPNumericRole::Comparison:
            if (!row.arity.admits(arguments.size())) return nullptr;
            operands = arguments;
            break;
        case APMPNumericRole::None: return nullptr;
    }
    // Each operand leaves its value on the stack, so the stack ends holding
    // the operands in order.
    for (const APMPValueRef& operand : operands) {
        if (!program->append(operand, 1)) return nullptr;
    }
    program->operandCount_ = operands.size();
    const std::int64_t operandCost = program->operandCost_;
    // Indexed by run's own: for `i < 10`, with read cost R, literal cost E and comparison cost C,
    // this is R+2E, R+2E+C, and that plus the return's cost.
    program->runCost_ = {operandCost, operandCost + statement.cost(),
                         operandCost + statement.cost() + kAPMPOpcodes[APMPOpcode::kReturn].cost};
    // append checks the size before pushing, so the list can end one past kMaxSteps; this bounds
    // it to kMaxSteps, the size of the step loop's stack.
    if (program->steps_.size() > kMaxSteps) return nullptr;
    const std::vector<Step>& steps = program->steps_;
    // Two steps starting with a read: `i < 10` gives Read, Literal; `a + b` gives Read, Read; `j =
    // i + 1` gives one operand of Read, AddLiteral.
    if (steps.size() == 2 && steps[0].op == Op::Read) {
        if (operands.size() == 2 && steps[1].op == Op::Literal) program->shape_ = Shape::ReadLiteral;
        if (operands.size() == 2 && steps[1].op == Op::Read) program->shape_ = Shape::ReadRead;
        // The literal forms are contiguous in Op, so this range takes all five and leaves Negate,
        // as in `-i`, to the general loop.
        if (operands.size() == 1 && steps[1].op >= Op::AddLiteral && steps[1].op <= Op::RemainderLiteral) {
            // The same name text as the assignment's target, as in `i = i + 1`, lets the run read
            // through the assignment's remembered place.
            const bool self = row.numericRole == APMPNumericRole::Assignment &&
                              steps[0].read->literalName().text == statement.literalName().text;
            program->shape_ = self ? Shape::UpdateSelf : Shape::ReadOperation;
        }
    }
    program->steps_.push_back({Op::End, 0, nullptr});
    static constexpr auto kInPlace = inPlaceTable(std::make_index_sequence<APMPOpcode::kCount>());
    program->inPlace_ = kInPlace[static_cast<std::size_t>(program->opcode_)][static_cast<std::size_t>(program->shape_)];
    if (!program->inPlace_) return nullptr;
    return program;
}

bool APMPNumericProgram::append(const APMPValueRef& operand, int level) {
    if (steps_.size() > kMaxSteps || level > static_cast<int>(kMaxSteps)) return false;
    if (operand->kind() == APMPValueKind::Number) {
        operandCost_ += kAPMPEvaluationCost;
        steps_.push_back({Op::Literal, static_cast<const APMPNumberValue&>(*operand).value(), nullptr});
        return true;
    }
    const auto* statement = APMPAs<APMPStatementValue>(operand.get());
    if (!statement) return false;
    // Only statements raise depth_, literals never: with `i + 1` as an operand, the + is at level
    // 1 and the read at 2, so depth_ is 2.
    depth_ = std::max(depth_, level);
    if (isReadOfLiteralName(*statement)) {
        operandCost_ += statement->cost() + kAPMPEvaluationCost;  // the read and its literal name
        steps_.push_back({Op::Read, 0, statement});
        return true;
    }
    if (!isArithmetic(*statement)) return false;
    operandCost_ += statement->cost();
    const APMPNumberRule rule = statement->descriptor().numeric;
    const APMPValueList& arguments = statement->arguments();
    // The left operand's steps come first, giving postfix order: `(a - b) * 2` becomes Read a,
    // Read b, Subtract, MultiplyLiteral 2.
    if (!append(arguments[0], level + 1)) return false;
    // A literal right operand goes into the operator's step.
    const bool literal = arguments.size() == 2 && arguments[1]->kind() == APMPValueKind::Number;
    Op op;
    // A rule with no step fails the whole compile, even after the left operand's steps were
    // emitted.
    if (!stepFor(rule, literal, op)) return false;
    if (literal) {
        operandCost_ += kAPMPEvaluationCost;
        steps_.push_back({op, static_cast<const APMPNumberValue&>(*arguments[1]).value(), nullptr});
        return true;
    }
    if (arguments.size() == 2 && !append(arguments[1], level + 1)) return false;
    steps_.push_back({op, 0, nullptr});
    return true;
}

bool APMPNumericProgram::stepFor(APMPNumberRule rule, bool literal, Op& op) {
    struct RuleSteps {
        APMPNumberRule rule;
        Op onStack;
        Op withLiteral;
    };
    static constexpr RuleSteps kRuleSteps[] = {
        {&APMPNumberRules::add, Op::Add, Op::AddLiteral},
        {&APMPNumberRules::subtract, Op::Subtract, Op::SubtractLiteral},
        {&APMPNumberRules::multiply, Op::Multiply, Op::MultiplyLiteral},
        {&APMPNumberRules::divide, Op::Divide, Op::DivideLiteral},
        {&APMPNumberRules::remainder, Op::Remainder, Op::RemainderLiteral},
        {&APMPNumberRules::negate, Op::Negate, Op::Negate},
    };
    for (const RuleSteps& steps : kRuleSteps) {
        // Rules are matched by function identity with the APMPNumberRules functions, so any other
        // function computing the same result does not match.
        if (steps.rule == rule) {
            op = literal ? steps.withLiteral : steps.onStack;
            return true;
        }
    }
    return false;
}

bool APMPNumericProgram::assignLookingUp(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error,
                                         double x) {
    if (!scope.assignNumberToExisting(x, statement.literalName(), statement.variableCache())) {
        APMPSetError(error, kAPMPErrorUndeclaredAssignment);
    }
    // True even when the name is undeclared: the run was already charged, so falling back would
    // count it twice; the error carries the failure.
    return true;
}

APMPRuntimeValue* APMPNumericProgram::lookUp(APMPScope& scope, const APMPStatementValue& read) {
    return scope.lookup(read.literalName(), read.variableCache());
}
