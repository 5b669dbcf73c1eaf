#pragma once

#include "analytics/engine/APMConditionalUserPropertyHost.h"

// The host over the shared measurement controller: its database, enabled
// flag and worker queue. It writes no events: the event writer installs a
// subclass that writes them, and until then they are dropped.
class APMMeasurementConditionalUserPropertyHost : public APMConditionalUserPropertyHost {
public:
    std::shared_ptr<APMDatabase> database() override;
    bool isEnabled() override;
    void scheduleOnWorkerQueue(const std::string& blockID, std::function<void()> block) override;
    void writeEventOnWorkerQueue(std::shared_ptr<APMEvent> event) override;
};
