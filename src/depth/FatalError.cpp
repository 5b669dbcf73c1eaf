#include "depth/FatalError.h"

#include <cstdio>
#include <cstdlib>

// A missing part is the installation's fault, not a crash: the process ends
// with a failure status and no core dump, and without running the
// destructors of objects other threads may still be using.
void fatalError(const std::string& message) {
    std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}
