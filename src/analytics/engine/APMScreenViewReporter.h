#pragma once

#include <memory>

// The screen-view reporter, made once the app has finished launching. The
// interface layer installs the real one; until then there is nothing to make.
class APMScreenViewReporter {
public:
    virtual ~APMScreenViewReporter() = default;

    // Makes the shared reporter on first use.
    static std::shared_ptr<APMScreenViewReporter> sharedInstance();
    // Whether the application is in the foreground.
    virtual bool isAppActive() const { return true; }

    static void install(std::shared_ptr<APMScreenViewReporter> reporter);
};
