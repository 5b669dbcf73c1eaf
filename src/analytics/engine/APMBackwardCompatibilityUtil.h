#pragma once

#include <memory>

// Switches off an older analytics library linked into the same program. The
// interface layer installs the check; until then there is no such library.
class APMBackwardCompatibilityUtil {
public:
    virtual ~APMBackwardCompatibilityUtil() = default;

    // YES exactly when an older library was found and switched off.
    virtual bool disableZODOdevozarara() = 0;

    static std::shared_ptr<APMBackwardCompatibilityUtil> current();
    static void install(std::shared_ptr<APMBackwardCompatibilityUtil> util);
};
