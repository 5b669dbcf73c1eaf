#pragma once

#include <functional>
#include <memory>
#include <string>

class APMDatabase;
class APMEvent;

// What the conditional user properties use of the measurement controller:
// its database, its enabled flag, its worker queue and its event writer.
// Until another is installed, the host is an
// APMMeasurementConditionalUserPropertyHost.
class APMConditionalUserPropertyHost {
public:
    virtual ~APMConditionalUserPropertyHost() = default;

    // Nothing before the controller has made its database.
    virtual std::shared_ptr<APMDatabase> database() = 0;
    virtual bool isEnabled() = 0;
    virtual void scheduleOnWorkerQueue(const std::string& blockID, std::function<void()> block) = 0;
    // Writes an event as any logged event is written (on the worker queue).
    virtual void writeEventOnWorkerQueue(std::shared_ptr<APMEvent> event) = 0;

    static void install(std::shared_ptr<APMConditionalUserPropertyHost> host);
    static std::shared_ptr<APMConditionalUserPropertyHost> current();
};
