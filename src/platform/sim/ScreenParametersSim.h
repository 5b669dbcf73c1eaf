#pragma once

#include "platform/sim/Backend.h"

#include <functional>
#include <memory>

#include "platform/ScreenParametersMonitor.h"

namespace rt {
class Queue;
}

namespace platform {

class DisplayServerSim;

// Every change of the simulated display server, handed to the main queue.
class ScreenParametersSim final : public ScreenParametersMonitor {
public:
    explicit ScreenParametersSim(std::shared_ptr<DisplayServerSim> server);
    ~ScreenParametersSim() override;
    void setHandler(std::function<void()> handler) override;

private:
    std::shared_ptr<DisplayServerSim> server_;
    rt::Queue& main_;
};

}  // namespace platform
