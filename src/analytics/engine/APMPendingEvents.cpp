/*
 * Queues front-end logging as closures and replays them later, so the logging runs outside the
 * caller's lock or queue.
 */
#include "analytics/engine/APMPendingEvents.h"

#include "analytics/engine/APMAnalyticsFrontEnd.h"

void APMPendingEvents::logInternalEvent(std::string origin, std::string name, APMParameters parameters) {
    work_.push_back([origin = std::move(origin), name = std::move(name), parameters = std::move(parameters)] {
        APMAnalyticsFrontEnd::current()->logInternalEventWithOrigin(origin, name, parameters);
    });
}

void APMPendingEvents::run() {
    // Moving the list out first lets a step add new work without disturbing this loop; that work
    // waits for the next run.
    auto work = std::move(work_);
    work_.clear();
    for (auto& step : work) step();
}
