#include "analytics/engine/APMPurchaseTransactionFingerprint.h"

#include "analytics/engine/APMEngineSeam.h"

namespace {

class StandIn final : public APMPurchaseTransactionFingerprint {
public:
    std::string transactionFingerprint(const APMPaymentTransaction&) override { return {}; }
};

using Seam = APMEngineSeam<APMPurchaseTransactionFingerprint, StandIn>;

}  // namespace

void APMPurchaseTransactionFingerprint::install(std::shared_ptr<APMPurchaseTransactionFingerprint> implementation) {
    Seam::install(std::move(implementation));
}

std::shared_ptr<APMPurchaseTransactionFingerprint> APMPurchaseTransactionFingerprint::current() {
    return Seam::current();
}
