#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPNumberRules.h"
#include "analytics/script/APMPOpcode.h"
#include "analytics/script/APMPRuntimeValue.h"

// The opcode table: one row per opcode, saying everything every way of
// running a statement needs to know about it. The evaluators take their
// handlers from it, the registrar the direct runner of each statement, the
// numeric programs their steps; none of them keeps a list of opcodes of its
// own.

// The evaluator that owns an opcode (None: no evaluator does, and the text
// calls the script function of that name).
enum class APMPOpcodeFamily : std::uint8_t { None, Bitwise, Comparison, Control, Logical, Loop, Math, Variable };

// How the handler gets its arguments.
enum class APMPOperands : std::uint8_t {
    Values,         // evaluated left to right first, their count checked after
    CountedValues,  // their count checked first, then evaluated left to right
    Statements,     // unevaluated, their count checked first; the handler
                    // evaluates what it needs when it needs it
};

// How many arguments a statement of the opcode takes; any other count is
// error 9.
struct APMPArity {
    static constexpr std::uint8_t kUnbounded = 0xff;
    std::uint8_t minimum = 0;
    std::uint8_t maximum = kUnbounded;
    bool even = false;

    constexpr bool admits(std::size_t count) const {
        return count >= std::size_t{minimum} && (maximum == kUnbounded || count <= std::size_t{maximum}) &&
               (!even || count % 2 == 0);
    }
    // Sets error 9 and answers false when the count is not admitted.
    bool check(std::size_t count, APMPErrorSlot& error) const {
        if (admits(count)) [[likely]] return true;
        APMPSetError(error, kAPMPErrorArgumentCount);
        return false;
    }
};

// What an opcode's numeric fast path does with its operands' numbers.
enum class APMPNumericRole : std::uint8_t {
    None,
    Arithmetic,  // a number from numbers; nests in the others' operands
    Comparison,  // a truth value from two numbers
    Assignment,  // stores its operand's number
};

// The direct runner a statement of the opcode takes when its arguments have
// the usual shape (APMPCommandRegistrar::runnerFor); the same evaluations,
// conversions and errors as the handler, with numbers left unboxed.
enum class APMPDirectPath : std::uint8_t {
    None,
    Read,           // a literal name
    Assign,         // a literal name and a value
    Add,            // numbers added, anything else by the handler
    Arithmetic,     // the number conversions of both operands
    Negate,
    Comparison,     // two numbers compared, anything else by the handler
    Return,         // a return of a value
    PropertyRead,   // array slots, lengths and map fields in place
    PropertyWrite,  // appending to an array, numbers into map fields
    If,             // branches written as statement-list literals
};

// A handler: the opcode's meaning on general values (or, for the Statements
// form, on the raw argument statements), with the argument count already
// checked.
using APMPOpcodeHandler = APMPValueRef (*)(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);

struct APMPOpcodeDescriptor {
    APMPOpcodeFamily family = APMPOpcodeFamily::None;
    APMPOperands operands = APMPOperands::Values;
    APMPArity arity;
    APMPOpcodeHandler handler = nullptr;
    // The numeric fast path: what the opcode makes of numbers, used when the
    // operands are known to be numbers.
    APMPNumericRole numericRole = APMPNumericRole::None;
    APMPNumberRule numeric = nullptr;
    APMPDirectPath direct = APMPDirectPath::None;
    // What one evaluation of a statement of the opcode is charged against
    // the instruction limit.
    std::int64_t cost = kAPMPEvaluationCost;

    constexpr bool isOwned() const { return family != APMPOpcodeFamily::None; }
};

// The handlers, defined beside their evaluators.
namespace APMPBitwiseOpcodes {
APMPValueRef bitAnd(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef bitOr(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef bitXor(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef bitNot(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef shiftLeft(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef shiftRight(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef shiftRightUnsigned(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
}  // namespace APMPBitwiseOpcodes

namespace APMPComparisonOpcodes {
APMPValueRef looseEqual(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef looseNotEqual(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef strictEqual(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef strictNotEqual(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef less(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef lessOrEqual(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef greater(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef greaterOrEqual(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
}  // namespace APMPComparisonOpcodes

namespace APMPControlOpcodes {
APMPValueRef block(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef runList(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef listLiteral(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef methodCall(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef breakStatement(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef continueStatement(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef returnStatement(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef sequence(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef ifStatement(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef conditional(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef switchStatement(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef functionExpression(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef functionDeclaration(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
}  // namespace APMPControlOpcodes

namespace APMPLogicalOpcodes {
APMPValueRef logicalAnd(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef logicalOr(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef logicalNot(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
}  // namespace APMPLogicalOpcodes

namespace APMPLoopOpcodes {
APMPValueRef whileLoop(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef countedLoop(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef keysAssigning(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef keysConstant(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef keysVariable(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef valuesAssigning(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef valuesConstant(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef valuesVariable(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
}  // namespace APMPLoopOpcodes

namespace APMPMathOpcodes {
APMPValueRef add(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef subtract(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef multiply(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef divide(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef remainder(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef negate(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef itself(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef firstOfTwo(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
}  // namespace APMPMathOpcodes

namespace APMPVariableOpcodes {
APMPValueRef declare(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef declareConstants(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef assign(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef read(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef propertyRead(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef propertyWrite(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef arrayLiteral(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef mapLiteral(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef typeName(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef undefinedLiteral(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
APMPValueRef nullLiteral(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error);
}  // namespace APMPVariableOpcodes

namespace APMPOpcodeRows {

constexpr APMPArity exactly(std::uint8_t count) { return {count, count, false}; }
constexpr APMPArity between(std::uint8_t minimum, std::uint8_t maximum) { return {minimum, maximum, false}; }
constexpr APMPArity atLeast(std::uint8_t minimum) { return {minimum, APMPArity::kUnbounded, false}; }
constexpr APMPArity any() { return {}; }
constexpr APMPArity pairs() { return {0, APMPArity::kUnbounded, true}; }

constexpr std::array<APMPOpcodeDescriptor, APMPOpcode::kCount> make() {
    using namespace APMPOpcode;
    using F = APMPOpcodeFamily;
    using O = APMPOperands;
    using N = APMPNumericRole;
    using D = APMPDirectPath;
    namespace R = APMPNumberRules;
    std::array<APMPOpcodeDescriptor, kCount> rows{};
    auto row = [&rows](int opcode, F family, O operands, APMPArity arity, APMPOpcodeHandler handler,
                       N role = N::None, APMPNumberRule numeric = nullptr, D direct = D::None) {
        rows[static_cast<std::size_t>(opcode)] = {family, operands, arity, handler, role, numeric, direct};
    };

    // Integers of 32 bits.
    row(kBitAnd, F::Bitwise, O::Values, exactly(2), APMPBitwiseOpcodes::bitAnd);
    row(kBitOr, F::Bitwise, O::Values, exactly(2), APMPBitwiseOpcodes::bitOr);
    row(kBitXor, F::Bitwise, O::Values, exactly(2), APMPBitwiseOpcodes::bitXor);
    row(kBitNot, F::Bitwise, O::Values, exactly(1), APMPBitwiseOpcodes::bitNot);
    row(kShiftLeft, F::Bitwise, O::Values, exactly(2), APMPBitwiseOpcodes::shiftLeft);
    row(kShiftRight, F::Bitwise, O::Values, exactly(2), APMPBitwiseOpcodes::shiftRight);
    row(kShiftRightUnsigned, F::Bitwise, O::Values, exactly(2), APMPBitwiseOpcodes::shiftRightUnsigned);

    // Equality and ordering.
    row(kLooseEqual, F::Comparison, O::CountedValues, exactly(2), APMPComparisonOpcodes::looseEqual, N::Comparison,
        R::equal, D::Comparison);
    row(kLooseNotEqual, F::Comparison, O::CountedValues, exactly(2), APMPComparisonOpcodes::looseNotEqual,
        N::Comparison, R::notEqual, D::Comparison);
    row(kStrictEqual, F::Comparison, O::CountedValues, exactly(2), APMPComparisonOpcodes::strictEqual, N::Comparison,
        R::equal, D::Comparison);
    row(kStrictNotEqual, F::Comparison, O::CountedValues, exactly(2), APMPComparisonOpcodes::strictNotEqual,
        N::Comparison, R::notEqual, D::Comparison);
    row(kLess, F::Comparison, O::CountedValues, exactly(2), APMPComparisonOpcodes::less, N::Comparison, R::less,
        D::Comparison);
    row(kLessOrEqual, F::Comparison, O::CountedValues, exactly(2), APMPComparisonOpcodes::lessOrEqual, N::Comparison,
        R::lessOrEqual, D::Comparison);
    row(kGreater, F::Comparison, O::CountedValues, exactly(2), APMPComparisonOpcodes::greater, N::Comparison,
        R::greater, D::Comparison);
    row(kGreaterOrEqual, F::Comparison, O::CountedValues, exactly(2), APMPComparisonOpcodes::greaterOrEqual,
        N::Comparison, R::greaterOrEqual, D::Comparison);

    // Blocks, calls, jumps, branches, functions and statement lists.
    row(kBlock, F::Control, O::Statements, any(), APMPControlOpcodes::block);
    row(kRunList, F::Control, O::Statements, exactly(1), APMPControlOpcodes::runList);
    row(kRunListOther, F::Control, O::Statements, exactly(1), APMPControlOpcodes::runList);
    row(kStatementList, F::Control, O::Statements, any(), APMPControlOpcodes::listLiteral);
    row(kMethodCall, F::Control, O::Statements, exactly(3), APMPControlOpcodes::methodCall);
    row(kBreak, F::Control, O::Statements, exactly(0), APMPControlOpcodes::breakStatement);
    row(kContinue, F::Control, O::Statements, exactly(0), APMPControlOpcodes::continueStatement);
    row(kReturn, F::Control, O::Statements, between(0, 1), APMPControlOpcodes::returnStatement, N::None, nullptr,
        D::Return);
    row(kSequence, F::Control, O::Statements, atLeast(1), APMPControlOpcodes::sequence);
    row(kIf, F::Control, O::Statements, between(1, 3), APMPControlOpcodes::ifStatement, N::None, nullptr, D::If);
    row(kConditional, F::Control, O::Statements, exactly(3), APMPControlOpcodes::conditional);
    row(kSwitch, F::Control, O::Statements, exactly(3), APMPControlOpcodes::switchStatement);
    row(kFunctionExpression, F::Control, O::Statements, atLeast(2), APMPControlOpcodes::functionExpression);
    row(kFunctionDeclaration, F::Control, O::Statements, atLeast(2), APMPControlOpcodes::functionDeclaration);

    // And, or and not, evaluating their operands only as far as needed.
    row(kAnd, F::Logical, O::Statements, exactly(2), APMPLogicalOpcodes::logicalAnd);
    row(kOr, F::Logical, O::Statements, exactly(2), APMPLogicalOpcodes::logicalOr);
    row(kNot, F::Logical, O::Statements, exactly(1), APMPLogicalOpcodes::logicalNot);

    // Loops.
    row(kWhile, F::Loop, O::Statements, exactly(4), APMPLoopOpcodes::whileLoop);
    row(kCountedLoop, F::Loop, O::Statements, exactly(4), APMPLoopOpcodes::countedLoop);
    row(kKeysAssigning, F::Loop, O::Statements, exactly(3), APMPLoopOpcodes::keysAssigning);
    row(kKeysConstant, F::Loop, O::Statements, exactly(3), APMPLoopOpcodes::keysConstant);
    row(kKeysVariable, F::Loop, O::Statements, exactly(3), APMPLoopOpcodes::keysVariable);
    row(kValuesAssigning, F::Loop, O::Statements, exactly(3), APMPLoopOpcodes::valuesAssigning);
    row(kValuesConstant, F::Loop, O::Statements, exactly(3), APMPLoopOpcodes::valuesConstant);
    row(kValuesVariable, F::Loop, O::Statements, exactly(3), APMPLoopOpcodes::valuesVariable);

    // Arithmetic.
    row(kAdd, F::Math, O::Values, exactly(2), APMPMathOpcodes::add, N::Arithmetic, R::add, D::Add);
    row(kSubtract, F::Math, O::Values, exactly(2), APMPMathOpcodes::subtract, N::Arithmetic, R::subtract,
        D::Arithmetic);
    row(kMultiply, F::Math, O::Values, exactly(2), APMPMathOpcodes::multiply, N::Arithmetic, R::multiply,
        D::Arithmetic);
    row(kDivide, F::Math, O::Values, exactly(2), APMPMathOpcodes::divide, N::Arithmetic, R::divide, D::Arithmetic);
    row(kRemainder, F::Math, O::Values, exactly(2), APMPMathOpcodes::remainder, N::Arithmetic, R::remainder,
        D::Arithmetic);
    row(kNegate, F::Math, O::Values, exactly(1), APMPMathOpcodes::negate, N::Arithmetic, R::negate, D::Negate);
    row(kItself, F::Math, O::Values, exactly(1), APMPMathOpcodes::itself);
    row(kItselfOther, F::Math, O::Values, exactly(1), APMPMathOpcodes::itself);
    row(kFirstOfTwo, F::Math, O::Values, exactly(2), APMPMathOpcodes::firstOfTwo);
    row(kFirstOfTwoOther, F::Math, O::Values, exactly(2), APMPMathOpcodes::firstOfTwo);

    // Declarations, variables, properties, literals and type names.
    row(kDeclare, F::Variable, O::Values, any(), APMPVariableOpcodes::declare);
    row(kDeclareConstants, F::Variable, O::Values, pairs(), APMPVariableOpcodes::declareConstants);
    row(kAssign, F::Variable, O::Values, exactly(2), APMPVariableOpcodes::assign, N::Assignment, nullptr, D::Assign);
    row(kRead, F::Variable, O::Values, exactly(1), APMPVariableOpcodes::read, N::None, nullptr, D::Read);
    row(kPropertyRead, F::Variable, O::Values, exactly(2), APMPVariableOpcodes::propertyRead, N::None, nullptr,
        D::PropertyRead);
    row(kPropertyReadOther, F::Variable, O::Values, exactly(2), APMPVariableOpcodes::propertyRead, N::None, nullptr,
        D::PropertyRead);
    row(kPropertyWrite, F::Variable, O::Values, exactly(3), APMPVariableOpcodes::propertyWrite, N::None, nullptr,
        D::PropertyWrite);
    row(kArrayLiteral, F::Variable, O::Values, any(), APMPVariableOpcodes::arrayLiteral);
    row(kMapLiteral, F::Variable, O::Values, pairs(), APMPVariableOpcodes::mapLiteral);
    row(kTypeName, F::Variable, O::Values, exactly(1), APMPVariableOpcodes::typeName);
    row(kUndefinedLiteral, F::Variable, O::Values, any(), APMPVariableOpcodes::undefinedLiteral);
    row(kNullLiteral, F::Variable, O::Values, any(), APMPVariableOpcodes::nullLiteral);
    return rows;
}

}  // namespace APMPOpcodeRows

inline constexpr std::array<APMPOpcodeDescriptor, APMPOpcode::kCount> kAPMPOpcodes = APMPOpcodeRows::make();

// The row of a text that names no opcode, or of an opcode no evaluator owns:
// a call of the script function of that name.
inline constexpr APMPOpcodeDescriptor kAPMPFunctionCall{};

// The row of `opcode` (-1 for a text that is not an opcode).
inline const APMPOpcodeDescriptor& APMPOpcodeDescriptorOf(int opcode) {
    return opcode >= 0 && opcode < APMPOpcode::kCount ? kAPMPOpcodes[static_cast<std::size_t>(opcode)]
                                                      : kAPMPFunctionCall;
}

// The numeric fast path of opcode Op, where the opcode is known when the code
// is compiled.
template <int Op>
[[gnu::always_inline]] inline double APMPApplyToNumbers(double x, double y) {
    constexpr APMPNumberRule rule = kAPMPOpcodes[Op].numeric;
    static_assert(rule != nullptr, "the opcode has no numeric fast path");
    return rule(x, y);
}
