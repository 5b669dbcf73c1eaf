#pragma once

#include <functional>
#include <memory>

class APMPersistedConfig;

// The session reporter as the controller drives it: made when the
// components start, switched on and off with collection. The interface
// layer installs the real reporter; until then reporting does nothing.
class APMSessionReporter {
public:
    virtual ~APMSessionReporter() = default;

    virtual void setReportingEnabled(bool enabled) = 0;
    virtual bool isReportingEnabled() const = 0;
    // The session state the event writer reads for background events.
    virtual bool isSessionExpired() const { return false; }
    virtual void extendSession() {}
    // How long a session may stay idle, in seconds.
    virtual void setTimeoutSessionInterval(double /*interval*/) {}

    static std::shared_ptr<APMSessionReporter> initWithPersistedConfig(std::shared_ptr<APMPersistedConfig> config);
    using Factory = std::function<std::shared_ptr<APMSessionReporter>(std::shared_ptr<APMPersistedConfig>)>;
    static void installFactory(Factory factory);
};
