/*
 * Prints a log context: null as "<null>", strings as they are, doubles to 17 significant digits,
 * errors and exceptions by their own texts, and other objects by their stored description.
 */
#include "analytics/foundation/APMLogContext.h"

#include <cstdio>

std::string APMLogContext::description() const {
    if (isNull()) return "<null>";
    if (auto* s = string()) return *s;
    if (auto* i = integer()) return std::to_string(*i);
    if (auto* d = floating()) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", *d);
        return buffer;
    }
    if (auto* e = error()) return e->debugDescription();
    if (auto* x = exception()) return x->reason();
    return otherObject()->description;
}
