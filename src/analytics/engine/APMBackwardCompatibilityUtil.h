#pragma once

// Switches off an older analytics library linked into the same program, so
// that two libraries do not report the same app.
class APMBackwardCompatibilityUtil {
public:
    // YES exactly when an older library was found and switched off. This
    // program cannot have one: no class of another library can be looked up
    // with a shared instance here, so the answer is NO.
    static bool disableZODOdevozarara();
    // The message the older library's instance answers; this class's own
    // instance ignores it.
    void setIsEnabled(bool enabled);
};
