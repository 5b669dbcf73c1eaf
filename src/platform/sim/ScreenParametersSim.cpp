/*
 * Forwards every change the simulated display server reports to a handler, which runs on the main
 * queue captured at construction. Clearing the handler, or destroying the monitor, detaches the
 * observer from the server.
 */
#include "platform/sim/ScreenParametersSim.h"

#include "platform/sim/DisplayServerSim.h"
#include "runtime/Runtime.h"

namespace platform {

ScreenParametersSim::ScreenParametersSim(std::shared_ptr<DisplayServerSim> server)
    : server_(std::move(server)), main_(rt::Runtime::current().main()) {}

// Detaching here stops the server from calling an observer that was built around this object.
ScreenParametersSim::~ScreenParametersSim() { server_->setChangeObserver(nullptr); }

void ScreenParametersSim::setHandler(std::function<void()> handler) {
    if (!handler) {
        server_->setChangeObserver(nullptr);
        return;
    }
    // The handler is shared with the calls already queued, which still run.
    auto shared = std::make_shared<std::function<void()>>(std::move(handler));
    server_->setChangeObserver([this, shared] { main_.async([shared] { (*shared)(); }); });
}

}  // namespace platform
