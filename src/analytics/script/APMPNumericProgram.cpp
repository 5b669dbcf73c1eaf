#include "analytics/script/APMPNumericProgram.h"

#include <algorithm>

#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPScope.h"
#include "analytics/script/APMPStringValue.h"

namespace {

using namespace APMPOpcode;

bool isReadOfLiteralName(const APMPStatementValue& statement) {
    return statement.opcode() == kRead && statement.arguments().size() == 1 &&
           statement.arguments()[0]->kind() == APMPValueKind::String;
}

bool isArithmetic(const APMPStatementValue& statement) {
    switch (statement.opcode()) {
        case kAdd:
        case kSubtract:
        case kMultiply:
        case kDivide:
        case kRemainder: return statement.arguments().size() == 2;
        case kNegate: return statement.arguments().size() == 1;
        default: return false;
    }
}

}  // namespace

std::unique_ptr<APMPNumericProgram> APMPNumericProgram::compile(const APMPStatementValue& statement,
                                                                APMPStatementValue::Runner fallback) {
    auto program = std::unique_ptr<APMPNumericProgram>(new APMPNumericProgram);
    program->fallback_ = fallback;
    program->opcode_ = statement.opcode();
    const APMPValueList& arguments = statement.arguments();
    APMPValueSpan operands;
    if (statement.opcode() == kAssign) {
        // A literal name and an arithmetic statement; a plain literal or read
        // is assigned as the value it is and stays with the ordinary runner.
        if (arguments.size() != 2 || arguments[0]->kind() != APMPValueKind::String) return nullptr;
        const auto* value = APMPAs<APMPStatementValue>(arguments[1].get());
        if (!value || !isArithmetic(*value)) return nullptr;
        program->evaluations_ = 1;  // the literal name
        operands = APMPValueSpan(arguments).subspan(1);
    } else if (isArithmetic(statement) || (isComparisonOpcode(statement.opcode()) && arguments.size() == 2)) {
        operands = arguments;
    } else {
        return nullptr;
    }
    // Each operand leaves its value on the stack, so the stack ends holding
    // the operands in order.
    for (const APMPValueRef& operand : operands) {
        if (!program->append(operand, 1)) return nullptr;
    }
    program->operandCount_ = operands.size();
    if (program->steps_.size() > kMaxSteps) return nullptr;
    const std::vector<Step>& steps = program->steps_;
    if (steps.size() == 2 && steps[0].op == Op::Read) {
        if (operands.size() == 2 && steps[1].op == Op::Literal) program->shape_ = Shape::ReadLiteral;
        if (operands.size() == 2 && steps[1].op == Op::Read) program->shape_ = Shape::ReadRead;
        if (operands.size() == 1 && steps[1].op >= Op::AddLiteral && steps[1].op <= Op::RemainderLiteral) {
            const bool self = program->opcode_ == kAssign &&
                              steps[0].read->literalName().text == statement.literalName().text;
            program->shape_ = self ? Shape::UpdateSelf : Shape::ReadOperation;
        }
    }
    program->steps_.push_back({Op::End, 0, nullptr});
    program->inPlace_ = inPlaceFor(program->opcode_, program->shape_);
    if (!program->inPlace_) return nullptr;
    return program;
}

bool APMPNumericProgram::append(const APMPValueRef& operand, int level) {
    if (steps_.size() > kMaxSteps || level > static_cast<int>(kMaxSteps)) return false;
    if (operand->kind() == APMPValueKind::Number) {
        ++evaluations_;
        steps_.push_back({Op::Literal, static_cast<const APMPNumberValue&>(*operand).value(), nullptr});
        return true;
    }
    const auto* statement = APMPAs<APMPStatementValue>(operand.get());
    if (!statement) return false;
    depth_ = std::max(depth_, level);
    if (isReadOfLiteralName(*statement)) {
        evaluations_ += 2;  // the read and its literal name
        steps_.push_back({Op::Read, 0, statement});
        return true;
    }
    if (!isArithmetic(*statement)) return false;
    ++evaluations_;
    const APMPValueList& arguments = statement->arguments();
    if (!append(arguments[0], level + 1)) return false;
    if (statement->opcode() == kNegate) {
        steps_.push_back({Op::Negate, 0, nullptr});
        return true;
    }
    // A literal right operand goes into the operator's step.
    const bool literal = arguments[1]->kind() == APMPValueKind::Number;
    if (literal) {
        ++evaluations_;
    } else if (!append(arguments[1], level + 1)) {
        return false;
    }
    Op op = Op::Add;
    switch (statement->opcode()) {
        case kAdd: op = literal ? Op::AddLiteral : Op::Add; break;
        case kSubtract: op = literal ? Op::SubtractLiteral : Op::Subtract; break;
        case kMultiply: op = literal ? Op::MultiplyLiteral : Op::Multiply; break;
        case kDivide: op = literal ? Op::DivideLiteral : Op::Divide; break;
        default: op = literal ? Op::RemainderLiteral : Op::Remainder; break;
    }
    const double right = literal ? static_cast<const APMPNumberValue&>(*arguments[1]).value() : 0;
    steps_.push_back({op, right, nullptr});
    return true;
}

bool APMPNumericProgram::assignLookingUp(const APMPStatementValue& statement, APMPScope& scope, APMPErrorSlot& error,
                                         double x) {
    if (!scope.assignNumberToExisting(x, statement.literalName(), statement.variableCache())) {
        APMPSetError(error, kAPMPErrorUndeclaredAssignment);
    }
    return true;
}

APMPRuntimeValue* APMPNumericProgram::lookUp(APMPScope& scope, const APMPStatementValue& read) {
    return scope.lookup(read.literalName(), read.variableCache());
}

template <int Op>
APMPNumericProgram::InPlace APMPNumericProgram::inPlaceFor(Shape shape) {
    switch (shape) {
        case Shape::ReadLiteral: return &runInPlace<Op, Shape::ReadLiteral>;
        case Shape::ReadRead: return &runInPlace<Op, Shape::ReadRead>;
        case Shape::ReadOperation: return &runInPlace<Op, Shape::ReadOperation>;
        case Shape::UpdateSelf:
            if constexpr (Op == kAssign) return &runInPlace<Op, Shape::UpdateSelf>;
            break;
        case Shape::General: break;
    }
    return &runInPlace<Op, Shape::General>;
}

APMPNumericProgram::InPlace APMPNumericProgram::inPlaceFor(int opcode, Shape shape) {
    switch (opcode) {
        case kAssign: return inPlaceFor<kAssign>(shape);
        case kAdd: return inPlaceFor<kAdd>(shape);
        case kSubtract: return inPlaceFor<kSubtract>(shape);
        case kMultiply: return inPlaceFor<kMultiply>(shape);
        case kDivide: return inPlaceFor<kDivide>(shape);
        case kRemainder: return inPlaceFor<kRemainder>(shape);
        case kNegate: return inPlaceFor<kNegate>(shape);
        case kLess: return inPlaceFor<kLess>(shape);
        case kLessOrEqual: return inPlaceFor<kLessOrEqual>(shape);
        case kGreater: return inPlaceFor<kGreater>(shape);
        case kGreaterOrEqual: return inPlaceFor<kGreaterOrEqual>(shape);
        case kStrictEqual: return inPlaceFor<kStrictEqual>(shape);
        case kStrictNotEqual: return inPlaceFor<kStrictNotEqual>(shape);
        case kLooseEqual: return inPlaceFor<kLooseEqual>(shape);
        case kLooseNotEqual: return inPlaceFor<kLooseNotEqual>(shape);
        default: return nullptr;
    }
}
