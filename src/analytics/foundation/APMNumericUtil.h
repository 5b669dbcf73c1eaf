#pragma once

#include <cstdint>

class APMNumericUtil {
public:
    // 64 bits from the system's secure random source; when the source fails
    // the failure is logged and the answer is 0.
    static std::int64_t randomInt64();
};
