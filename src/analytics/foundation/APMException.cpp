/*
 * Converts a caught std::exception into an APMException, named by its demangled dynamic type and
 * keeping what() as the reason.
 */
#include "analytics/foundation/APMException.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

APMException APMException::fromStdException(const std::exception& exception) {
    // An APMException comes back as a copy, keeping its captured call stack.
    if (auto* own = dynamic_cast<const APMException*>(&exception)) return *own;
    const char* mangled = typeid(exception).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
    return APMException(name, exception.what());
}
