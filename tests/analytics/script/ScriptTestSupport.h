#pragma once

#include <string>
#include <string_view>

#include "ScriptNotation.h"
#include "analytics/script/APMPRuntime.h"

namespace scripttest {

struct Outcome {
    std::string value;
    int error = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << outcome.value << " (error " << outcome.error << ")";
}
inline bool operator==(const Outcome& a, const Outcome& b) { return a.value == b.value && a.error == b.error; }

// Runs a program in the given runtime's global scope.
inline Outcome runIn(APMPRuntime& runtime, std::string_view program) {
    APMPErrorSlot error;
    const APMPValueList statements = parse(program);
    APMPValueRef result = runtime.executeStatements(statements, error);
    return Outcome{describe(*result), error ? error->code : 0};
}

// Runs a program in a fresh runtime with collection on (so the runtime frees
// the cycles closures make when it goes).
inline Outcome run(std::string_view program) {
    APMPRuntime runtime(true);
    return runIn(runtime, program);
}

struct ProgramCase {
    const char* program;
    const char* value;
    int error = 0;
};

inline std::ostream& operator<<(std::ostream& out, const ProgramCase& c) { return out << c.program; }

}  // namespace scripttest
