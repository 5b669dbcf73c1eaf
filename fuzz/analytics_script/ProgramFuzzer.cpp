// Runs arbitrary bytes as an event-editing program: decoded as a Program,
// its instructions converted and run under the instruction limit, the result
// copied out, the runtime collected and destroyed.
//
// Each program runs twice, in runtimes of their own: once with the
// statements' direct runners and numeric programs, once with every statement
// going through its evaluator. The two must give the same result, the same
// error and the same instruction count; any difference aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "ScriptNotation.h"
#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBLog.h"
#include "analytics/proto/APMPBProgram.h"
#include "analytics/proto/APMPBRuntimeEntity.h"
#include "analytics/script/APMPCommandRegistrar.h"
#include "analytics/script/APMPRuntime.h"
#include "analytics/script/APMPRuntimeEntityConverter.h"

namespace {

struct Outcome {
    std::string result;
    int error = 0;
    std::int32_t count = 0;
};

Outcome run(const std::vector<APMPBObject>& instructions, bool directPaths) {
    // The way to run a statement is chosen at its first run, and each run
    // converts the program afresh.
    APMPCommandRegistrar::setDirectPathsEnabled(directPaths);
    Outcome outcome;
    {
        APMPRuntime runtime(true);
        APMPErrorSlot error;
        APMPValueRef result = runtime.executeStatements(instructions, error);
        outcome.result = scripttest::describe(*result);
        outcome.error = error ? error->code : 0;
        APMPErrorSlot countError;
        outcome.count = runtime.getInstructionCount(countError);
        APMPErrorSlot copyError;
        APMPRuntimeEntityConverter::objectFromRuntimeValue(*result, copyError);
        result = nullptr;
        runtime.collectGarbage();
    }
    APMPCommandRegistrar::setDirectPathsEnabled(true);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        APMPBSetLogSink([](APMPBLogChannel, std::string_view) {});
        return true;
    }();
    (void)quiet;
    auto program = APMPBProgram::initWithBuffer(std::span<const uint8_t>(data, size));
    if (!program) return 0;
    auto instructions = APMPBGetRepeated(program.get(), 0, &APMPBRuntimeEntity::messageClass());
    if (!instructions) return 0;
    const Outcome direct = run(*instructions, true);
    const Outcome evaluated = run(*instructions, false);
    if (direct.result != evaluated.result || direct.error != evaluated.error || direct.count != evaluated.count) {
        std::fprintf(stderr, "direct paths: %s, error %d, %d evaluations; evaluators: %s, error %d, %d evaluations\n",
                     direct.result.c_str(), direct.error, direct.count, evaluated.result.c_str(), evaluated.error,
                     evaluated.count);
        std::abort();
    }
    return 0;
}
