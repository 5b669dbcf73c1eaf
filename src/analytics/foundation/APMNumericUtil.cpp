/*
 * Draws a random 64-bit integer from OpenSSL's random generator.
 */
#include "analytics/foundation/APMNumericUtil.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <string>

#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"

std::int64_t APMNumericUtil::randomInt64() {
    std::uint64_t value = 0;
    // RAND_bytes returns 1 on success; on any other result, the queued OpenSSL error text is
    // logged as context with code 26004 and 0 is returned.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
        char text[256] = {0};
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        APMCurrentMonitor()->logWithLevel(kLevelWarningLow, 26004, "Unable to generate random integer", std::string(text));
        return 0;
    }
    return static_cast<std::int64_t>(value);
}
