#pragma once

#include <string>
#include <string_view>

#include "analytics/script/APMPRuntimeValue.h"

namespace scripttest {

// A compact notation for statement trees, so a test reads like the program
// it runs:
//   (op arg ...)   a statement; op is the opcode text ("0", "15", or any
//                  other name, which calls the function of that name)
//   12 -1.5 1e21   number literals; #nan, #inf, -#inf for the special values
//   "text"         string literal (\" and \\ escape)
//   true false     boolean literals
// A program is a sequence of such items. parse() aborts the test binary on
// malformed notation, which is a fault of the test, not of the runtime.
APMPValueList parse(std::string_view program);

// A readable form of a value for comparisons in tables: numbers as the runtime
// prints them, strings quoted, [a,b] for arrays (holes as _), {k:v} for maps,
// fn:name for functions, undefined, null, true, false, <break>, <continue>,
// <return v>, <statement op>, <hole>.
std::string describe(const APMPRuntimeValue& value);

}  // namespace scripttest
