#pragma once

// The opcode texts "0" to "66" by name. Each number is written here once;
// everything else names it, and what an opcode does is its row of the opcode
// table (APMPOpcodeTable.h). The texts "11", "14", "31", "48" and "49" have
// no name: no evaluator owns them, so they call the script function of that
// name like any other unowned text.
namespace APMPOpcode {
inline constexpr int kAdd = 0;
inline constexpr int kAnd = 1;
inline constexpr int kMethodCall = 2;
inline constexpr int kAssign = 3;
inline constexpr int kBreak = 4;
inline constexpr int kRunList = 5;
inline constexpr int kContinue = 6;
inline constexpr int kArrayLiteral = 7;
inline constexpr int kMapLiteral = 8;
inline constexpr int kRunListOther = 9;
inline constexpr int kDivide = 10;
inline constexpr int kLooseEqual = 12;
inline constexpr int kSequence = 13;
inline constexpr int kRead = 15;
inline constexpr int kPropertyRead = 16;
inline constexpr int kPropertyReadOther = 17;
inline constexpr int kGreater = 18;
inline constexpr int kGreaterOrEqual = 19;
inline constexpr int kStrictEqual = 20;
inline constexpr int kStrictNotEqual = 21;
inline constexpr int kIf = 22;
inline constexpr int kLess = 23;
inline constexpr int kLessOrEqual = 24;
inline constexpr int kRemainder = 25;
inline constexpr int kMultiply = 26;
inline constexpr int kNegate = 27;
inline constexpr int kNot = 28;
inline constexpr int kLooseNotEqual = 29;
inline constexpr int kOr = 30;
inline constexpr int kFirstOfTwo = 32;
inline constexpr int kFirstOfTwoOther = 33;
inline constexpr int kItself = 34;
inline constexpr int kItselfOther = 35;
inline constexpr int kReturn = 36;
inline constexpr int kSubtract = 37;
inline constexpr int kSwitch = 38;
inline constexpr int kConditional = 39;
inline constexpr int kTypeName = 40;
inline constexpr int kDeclare = 41;
inline constexpr int kWhile = 42;
inline constexpr int kPropertyWrite = 43;
inline constexpr int kUndefinedLiteral = 44;
inline constexpr int kNullLiteral = 45;
inline constexpr int kStatementList = 46;
inline constexpr int kKeysAssigning = 47;
inline constexpr int kFunctionDeclaration = 50;
inline constexpr int kFunctionExpression = 51;
inline constexpr int kDeclareConstants = 52;
inline constexpr int kBlock = 53;
inline constexpr int kKeysConstant = 54;
inline constexpr int kKeysVariable = 55;
inline constexpr int kBitAnd = 56;
inline constexpr int kShiftLeft = 57;
inline constexpr int kBitNot = 58;
inline constexpr int kBitOr = 59;
inline constexpr int kShiftRight = 60;
inline constexpr int kShiftRightUnsigned = 61;
inline constexpr int kBitXor = 62;
inline constexpr int kCountedLoop = 63;
inline constexpr int kValuesAssigning = 64;
inline constexpr int kValuesConstant = 65;
inline constexpr int kValuesVariable = 66;

// Texts "0" to kCount - 1 are opcodes; any other text names a function.
inline constexpr int kCount = 67;
}  // namespace APMPOpcode
