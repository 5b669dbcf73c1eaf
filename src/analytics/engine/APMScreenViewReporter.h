#pragma once

#include <memory>

#include "runtime/Value.h"

// The screen-view reporter, made once the app has finished launching. The
// interface layer installs the real one; until then there is nothing to make.
class APMScreenViewReporter {
public:
    virtual ~APMScreenViewReporter() = default;

    // Makes the shared reporter on first use.
    static std::shared_ptr<APMScreenViewReporter> sharedInstance();
    // Whether the application is in the foreground.
    virtual bool isAppActive() const { return true; }
    // A "screen_view" event logged by a caller, with its time in seconds
    // since 1970; the stand-in drops it.
    virtual void trackScreenWithParameters(const rt::Value::Dictionary& /*parameters*/, double /*timestamp*/) {}
    // The parameters of the screen on show ("_sn", "_sc", "_si"); empty when
    // none is known.
    virtual rt::Value::Dictionary screenParameters() const { return {}; }

    static void install(std::shared_ptr<APMScreenViewReporter> reporter);
};
