#pragma once

#include <string>

// Ends the process with a failure status and no core dump: for a required
// part of the program that is missing (the depth network, a kernel), without
// which the conversion cannot run.
[[noreturn]] void fatalError(const std::string& message);
