#pragma once

#include <functional>
#include <memory>

namespace rt {
class Queue;
}
class APMPersistedConfig;

// Search-ads attribution as the controller drives it: made on the worker
// queue when the components start, started once, switched on and off with
// collection. The interface layer installs the real reporter; until then it
// asks nothing of anyone.
class APMSearchAdReporter {
public:
    virtual ~APMSearchAdReporter() = default;

    virtual void setSearchAdReporterEnabled(bool enabled) = 0;
    virtual bool isSearchAdReporterEnabled() const = 0;
    virtual void start() = 0;

    static std::shared_ptr<APMSearchAdReporter> initWithWorkerQueue(std::shared_ptr<rt::Queue> workerQueue,
                                                                    std::shared_ptr<APMPersistedConfig> config);
    using Factory = std::function<std::shared_ptr<APMSearchAdReporter>(std::shared_ptr<rt::Queue>,
                                                                       std::shared_ptr<APMPersistedConfig>)>;
    static void installFactory(Factory factory);
};
