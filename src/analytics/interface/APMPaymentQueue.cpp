#include "analytics/interface/APMPaymentQueue.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMPaymentQueue {
public:
    void addTransactionObserver(std::weak_ptr<APMAnalytics>) override {}
    void removeTransactionObserver(const APMAnalytics*) override {}
};

using Seam = APMEngineSeam<APMPaymentQueue, StandIn>;

}  // namespace

std::shared_ptr<APMPaymentQueue> APMPaymentQueue::defaultQueue() { return Seam::current(); }

void APMPaymentQueue::install(std::shared_ptr<APMPaymentQueue> queue) { Seam::install(std::move(queue)); }
