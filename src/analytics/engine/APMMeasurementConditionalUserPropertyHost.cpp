/*
 * Each method looks up the shared measurement controller at call time and forwards to it, so a
 * missing controller gives a null database, a false enabled flag or a block that is dropped.
 * Writing an event does nothing with the event it is given.
 */
#include "analytics/engine/APMMeasurementConditionalUserPropertyHost.h"

#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/foundation/APMScheduler.h"

std::shared_ptr<APMDatabase> APMMeasurementConditionalUserPropertyHost::database() {
    auto measurement = APMMeasurement::sharedInstance();
    return measurement ? measurement->database() : nullptr;
}

bool APMMeasurementConditionalUserPropertyHost::isEnabled() {
    auto measurement = APMMeasurement::sharedInstance();
    return measurement && measurement->isEnabled();
}

void APMMeasurementConditionalUserPropertyHost::scheduleOnWorkerQueue(const std::string& blockID,
                                                                      std::function<void()> block) {
    auto measurement = APMMeasurement::sharedInstance();
    // The block is dropped rather than run when either the controller or its scheduler is absent,
    // so the caller gets no sign that it never ran.
    if (measurement && measurement->scheduler()) {
        measurement->scheduler()->scheduleOnWorkerQueueBlockID(blockID, std::move(block));
    }
}

void APMMeasurementConditionalUserPropertyHost::writeEventOnWorkerQueue(std::shared_ptr<APMEvent>) {}
