// Programs delivered as wire bytes: RuntimeEntity trees converted to
// statements and run.
#include <gtest/gtest.h>

#include <cmath>

#include "ScriptTestSupport.h"
#include "ScriptWireForm.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBProgram.h"
#include "analytics/proto/APMPBRuntimeEntity.h"
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPRuntimeEntityConverter.h"
#include "analytics/script/APMPStatementValue.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"

using namespace scripttest;

namespace {


// Encodes a program written in the test notation. Each parsed statement becomes a runtime entity,
// and the entities are stored as repeated field 0 of a new program message, which is then
// serialized. If serialization yields no buffer, the result is an empty vector, which runBytes
// runs as a program with no statements.
std::vector<std::uint8_t> programBytes(std::string_view notation) {
    auto program = APMPBProgram::initWithMessageInfo(nullptr);
    std::vector<APMPBObject> instructions;
    for (const APMPValueRef& statement : parse(notation)) instructions.emplace_back(entityFrom(*statement));
    APMPBSetRepeated(program.get(), 0, &instructions);
    auto bytes = program->protoBuffer();
    return bytes ? bytes->toVector() : std::vector<std::uint8_t>{};
}

// Decodes the bytes as a program and runs its field-0 entities in the given runtime. It returns
// the described result and the error code, or 0 when there is no error. Bytes that fail to decode
// give the marker "<undecodable>" with code -1.
Outcome runBytes(APMPRuntime& runtime, const std::vector<std::uint8_t>& bytes) {
    auto program = APMPBProgram::initWithBuffer(bytes);
    if (!program) return {"<undecodable>", -1};
    auto instructions = APMPBGetRepeated(program.get(), 0, &APMPBRuntimeEntity::messageClass());
    APMPErrorSlot error;
    // A missing instructions field runs as an empty statement list.
    APMPValueRef result = runtime.executeStatements(instructions.value_or(std::vector<APMPBObject>{}), error);
    return {describe(*result), error ? error->code : 0};
}

// Bytes written by hand from the message layout: one statement "0" adding
// the numbers 40 and 2.
TEST(ProgramBytes, HandWrittenProgramRuns) {
    const std::vector<std::uint8_t> bytes{
        0x0A, 0x1F,                                                            // instructions, 31 bytes
        0x08, 0x04,                                                            // kind: statement
        0x1A, 0x01, '0',                                                       // opcode "0"
        0x12, 0x0B, 0x08, 0x02, 0x31, 0, 0, 0, 0, 0, 0, 0x44, 0x40,            // number 40
        0x12, 0x0B, 0x08, 0x02, 0x31, 0, 0, 0, 0, 0, 0, 0x00, 0x40,            // number 2
    };
    APMPRuntime runtime(true);
    EXPECT_EQ(runBytes(runtime, bytes), (Outcome{"42", 0}));
}

TEST(ProgramBytes, EncodedProgramsRunAsTheirStatementTrees) {
    const char* programs[] = {
        R"((41 "s") (3 "s" "") (66 "c" "ab" (46 (3 "s" (0 (15 "c") (15 "s")))) ) (15 "s"))",
        R"((50 "f" (7 "a") (36 (26 (15 "a") 2))) (8 "k" (f 21) "t" true "u" false))",
        R"((3 "undeclared" 1) 5)",
        R"((41 "x") (3 "x" 1) (4) (15 "x"))",
    };
    // Each program runs twice: through its bytes in a fresh runtime, and directly from the parsed
    // notation through run. The two outcomes, error codes included, must agree.
    for (const char* notation : programs) {
        APMPRuntime fromBytes(true);
        EXPECT_EQ(runBytes(fromBytes, programBytes(notation)), run(notation)) << notation;
    }
}

// Global variables set while a program loads stay for later runs.
TEST(ProgramBytes, GlobalsPersistAcrossRuns) {
    // One runtime serves all three runs, so the global n declared by the first program still holds
    // 1 when the second adds 1 to it.
    APMPRuntime runtime(true);
    EXPECT_EQ(runBytes(runtime, programBytes(R"((41 "n") (3 "n" 1))")), (Outcome{"1", 0}));
    EXPECT_EQ(runBytes(runtime, programBytes(R"((3 "n" (0 (15 "n") 1)))")), (Outcome{"2", 0}));
    // Empty bytes decode to a program with no statements, which yields undefined and no error.
    EXPECT_EQ(runBytes(runtime, {}), (Outcome{"undefined", 0}));
}

TEST(EntityConversion, KindsAndMissingFields) {
    APMPErrorSlot error;
    auto entity = newEntity();
    // Kind 7 matches no entity kind. An entity whose kind field was never set fails with the same
    // code.
    APMPBSetInt32Field(entity.get(), 0, 7);
    APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*entity, error);
    EXPECT_EQ(error->code, kAPMPErrorUnknownEntityKind);

    error.reset();
    APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*newEntity(), error);
    EXPECT_EQ(error->code, kAPMPErrorUnknownEntityKind);

    error.reset();
    // Kind 4 is a statement, which needs an opcode, and this entity has none.
    APMPBSetInt32Field(entity.get(), 0, 4);
    APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*entity, error);
    EXPECT_EQ(error->code, kAPMPErrorStatementWithoutOpcode);

    error.reset();
    APMPBSetInt32Field(entity.get(), 0, 1);
    // Kinds 1, 2 and 3 with their value fields missing convert to an empty text, NaN and false,
    // and none of them sets the error.
    EXPECT_EQ(describe(*APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*entity, error)), R"("")");
    APMPBSetInt32Field(entity.get(), 0, 2);
    EXPECT_EQ(describe(*APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*entity, error)), "NaN");
    APMPBSetInt32Field(entity.get(), 0, 3);
    EXPECT_EQ(describe(*APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*entity, error)), "false");
    EXPECT_FALSE(error);

    // A bad argument deep inside a statement fails the whole statement.
    auto statement = entityFrom(*parse(R"((0 1 (0 2 3)))")[0]);
    // Field 1 of a statement holds its arguments. An entity of unknown kind 9 is appended after
    // the valid nested addition and written back.
    auto arguments = APMPBGetRepeated(statement.get(), 1, &APMPBRuntimeEntity::messageClass());
    auto bad = newEntity();
    APMPBSetInt32Field(bad.get(), 0, 9);
    arguments->push_back(bad);
    APMPBSetRepeated(statement.get(), 1, &*arguments);
    // Conversion still returns a value, undefined, while the error slot carries the unknown-kind
    // code raised by the appended argument.
    EXPECT_EQ(describe(*APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(*statement, error)), "undefined");
    EXPECT_EQ(error->code, kAPMPErrorUnknownEntityKind);
}

}  // namespace
