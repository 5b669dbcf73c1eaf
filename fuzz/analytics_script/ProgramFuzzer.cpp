// Runs arbitrary bytes as an event-editing program: decoded as a Program,
// its instructions converted and run under the instruction limit, the result
// copied out, the runtime collected and destroyed.

#include <cstdint>
#include <span>

#include "analytics/proto/APMPBFieldAccess.h"
#include "analytics/proto/APMPBLog.h"
#include "analytics/proto/APMPBProgram.h"
#include "analytics/proto/APMPBRuntimeEntity.h"
#include "analytics/script/APMPRuntime.h"
#include "analytics/script/APMPRuntimeEntityConverter.h"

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
    APMPRuntime runtime(true);
    APMPErrorSlot error;
    APMPValueRef result = runtime.executeStatements(*instructions, error);
    APMPErrorSlot copyError;
    APMPRuntimeEntityConverter::objectFromRuntimeValue(*result, copyError);
    result = nullptr;
    runtime.collectGarbage();
    return 0;
}
